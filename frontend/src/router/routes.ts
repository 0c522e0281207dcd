// The route table: two guest screens, and the main layout with the screens of its menu.
import type { Component } from 'vue'
import type { RouteRecordRaw } from 'vue-router'
import {
  Box,
  DataLine,
  Document,
  Download,
  Finished,
  InfoFilled,
  Key,
  PriceTag,
  RefreshLeft,
  Setting,
  Upload,
  User,
  Van,
  Wallet,
} from '@element-plus/icons-vue'

// The frame and the screen every login lands on. Not part of the entry script, so the login
// screen draws sooner; the guest screens fetch them while they wait (preloadMain), so the
// login click does not wait for them either.
const AppLayout = () => import('@/layout/AppLayout.vue')
const Inventory = () => import('@/views/Inventory.vue')

export function preloadMain(): Promise<unknown> {
  return Promise.all([AppLayout(), Inventory()])
}

declare module 'vue-router' {
  interface RouteMeta {
    guest?: boolean
    admin?: boolean
    title?: string
    // The side-menu entry a screen belongs to when it has none of its own.
    menu?: string
  }
}

export const routes: RouteRecordRaw[] = [
  { path: '/login', name: 'login', component: () => import('@/views/Login.vue'), meta: { guest: true } },
  { path: '/setup', name: 'setup', component: () => import('@/views/Setup.vue'), meta: { guest: true } },
  {
    path: '/',
    component: AppLayout,
    redirect: '/inventory',
    children: [
      {
        path: 'inventory',
        name: 'inventory',
        component: Inventory,
        meta: { title: '库存查询' },
      },
      {
        path: 'goods',
        name: 'goods',
        component: () => import('@/views/Goods.vue'),
        meta: { title: '商品档案', admin: true },
      },
      {
        path: 'purchase',
        name: 'purchase',
        component: () => import('@/views/Purchase.vue'),
        meta: { title: '采购入库' },
      },
      { path: 'sale', name: 'sale', component: () => import('@/views/Sale.vue'), meta: { title: '销售出库' } },
      {
        path: 'returns',
        name: 'returns',
        component: () => import('@/views/Returns.vue'),
        meta: { title: '退货单据' },
      },
      {
        path: 'payments',
        name: 'payments',
        component: () => import('@/views/Payments.vue'),
        meta: { title: '收款付款' },
      },
      {
        path: 'stocktake',
        name: 'stocktake',
        component: () => import('@/views/Stocktake.vue'),
        meta: { title: '库存盘点', admin: true },
      },
      {
        path: 'stocktake/new',
        name: 'stocktake-new',
        component: () => import('@/views/StocktakeSheet.vue'),
        meta: { title: '库存盘点', admin: true, menu: '/stocktake' },
      },
      {
        path: 'reports',
        name: 'reports',
        component: () => import('@/views/Reports.vue'),
        meta: { title: '经营报表', admin: true },
      },
      {
        path: 'suppliers',
        name: 'suppliers',
        component: () => import('@/views/Suppliers.vue'),
        meta: { title: '供应商管理', admin: true },
      },
      {
        path: 'customers',
        name: 'customers',
        component: () => import('@/views/Customers.vue'),
        meta: { title: '客户管理', admin: true },
      },
      {
        path: 'accounts',
        name: 'accounts',
        component: () => import('@/views/Accounts.vue'),
        meta: { title: '账号管理', admin: true },
      },
      {
        path: 'logs',
        name: 'logs',
        component: () => import('@/views/Logs.vue'),
        meta: { title: '操作日志', admin: true },
      },
      {
        path: 'settings',
        name: 'settings',
        component: () => import('@/views/Settings.vue'),
        meta: { title: '系统设置', admin: true },
      },
      { path: 'about', name: 'about', component: () => import('@/views/About.vue'), meta: { title: '关于' } },
    ],
  },
  { path: '/:pathMatch(.*)*', redirect: '/inventory' },
]

// The side menu, in its order; `admin` entries are for administrators only. Icons are the
// components themselves: only those named here are in the page.
export const menu: { path: string; title: string; icon: Component; admin: boolean }[] = [
  { path: '/inventory', title: '库存查询', icon: Box, admin: false },
  { path: '/goods', title: '商品档案', icon: PriceTag, admin: true },
  { path: '/purchase', title: '采购入库', icon: Download, admin: false },
  { path: '/sale', title: '销售出库', icon: Upload, admin: false },
  { path: '/returns', title: '退货单据', icon: RefreshLeft, admin: false },
  { path: '/payments', title: '收款付款', icon: Wallet, admin: false },
  { path: '/stocktake', title: '库存盘点', icon: Finished, admin: true },
  { path: '/reports', title: '经营报表', icon: DataLine, admin: true },
  { path: '/suppliers', title: '供应商管理', icon: Van, admin: true },
  { path: '/customers', title: '客户管理', icon: User, admin: true },
  { path: '/accounts', title: '账号管理', icon: Key, admin: true },
  { path: '/logs', title: '操作日志', icon: Document, admin: true },
  { path: '/settings', title: '系统设置', icon: Setting, admin: true },
  { path: '/about', title: '关于', icon: InfoFilled, admin: false },
]
