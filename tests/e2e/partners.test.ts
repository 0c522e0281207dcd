// The supplier and customer screens: one component with the words of its kind, the search,
// the editor and the backend's refusals, deletion, and a partner's orders.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { goodsRecord, launchBrowser, newPage, screenshot, startHarness, toast, type Harness } from './harness'

let harness: Harness
let browser: Browser
let page: Page
const ids: Record<string, number> = {}

const partner = (p: Record<string, unknown>) => ({ id: 0, name: '', contact: '', phone: '', address: '', remark: '', ...p })

beforeAll(async () => {
  harness = await startHarness()
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  const save = async (kind: string, p: Record<string, unknown>) => {
    ids[p.name as string] = (await harness.call<{ id: number }>('SavePartner', kind, partner(p))).id
  }
  await save('supplier', { name: '华东食品批发', contact: '王经理', phone: '021-55550101', address: '上海市浦东新区张江路 88 号' })
  await save('supplier', { name: '晨光文具', contact: '李娜', phone: '13800001111', remark: '月结' })
  await save('supplier', { name: '空白供应商' })
  await save('customer', { name: '街角便利店', contact: '赵老板', phone: '13912345678' })
  await save('customer', { name: '第一中学', contact: '后勤处', phone: '0571-8888' })
  const goods = await harness.call<{ id: number }>('SaveGoods', goodsRecord({ name: '矿泉水', unit: '瓶', costPrice: 1, salePrice: 2 }))
  const line = (num: number, price: number) => ({ partnerId: 0, remark: '', items: [{ goodsId: goods.id, num, price }] })
  await harness.call('CreatePurchase', { ...line(100, 1.2), partnerId: ids['华东食品批发'] })
  await harness.call('CreatePurchase', { ...line(2000, 1.15), partnerId: ids['华东食品批发'] })
  await harness.call('CreateSale', { ...line(3, 2), partnerId: ids['街角便利店'] })
  browser = await launchBrowser()
  page = await newPage(browser)
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

// The screen's own table, not the one of the orders dialog.
const row = (name: string) => page.locator('.pagehead ~ .tbl-card .el-table__body tr.el-table__row', { hasText: name })
const names = () => page.locator('.pagehead ~ .tbl-card .el-table__body tr.el-table__row td:first-child').allTextContents()
const cells = async (name: string) => (await row(name).locator('td').allTextContents()).map((t) => t.trim())
const dialog = (title: string) => page.getByRole('dialog', { name: title })
const box = () => page.locator('.el-message-box')
const search = (placeholder: string) => page.getByPlaceholder(placeholder)

describe('suppliers', () => {
  it('lists the suppliers only, newest first, with the supplier words', async () => {
    await page.goto(harness.url + '/suppliers')
    await row('华东食品批发').waitFor()
    expect(await page.locator('.pagehead').textContent()).toBe('供应商管理')
    expect(await names()).toEqual(['空白供应商', '晨光文具', '华东食品批发'])
    expect(await cells('华东食品批发')).toEqual(['华东食品批发', '王经理', '021-55550101', '上海市浦东新区张江路 88 号', '', '¥0.00', '编辑付款对账单入库记录期初删除'])
    expect(await page.locator('.el-table__header th').allTextContents()).toEqual(['供应商名称', '联系人', '电话', '地址', '备注', '应付余额', '操作'])
    expect(await page.getByRole('button', { name: '+ 新增供应商' }).count()).toBe(1)
    await screenshot(page, 'suppliers')
  })

  it('finds a supplier by part of its phone number and resets to all', async () => {
    await search('供应商名称搜索').fill('0001')
    await search('供应商名称搜索').press('Enter')
    await expect.poll(names).toEqual(['晨光文具'])
    await search('供应商名称搜索').fill('王经理')
    await page.getByRole('button', { name: '查询' }).click()
    await expect.poll(names).toEqual(['华东食品批发'])
    await search('供应商名称搜索').fill('没有这家')
    await page.getByRole('button', { name: '查询' }).click()
    await page.getByText('暂无供应商档案').waitFor()
    await page.getByRole('button', { name: '重置' }).click()
    await expect.poll(names).toEqual(['空白供应商', '晨光文具', '华东食品批发'])
    expect(await search('供应商名称搜索').inputValue()).toBe('')
  })

  it('asks for a name when the field loses focus', async () => {
    await page.getByRole('button', { name: '+ 新增供应商' }).click()
    const d = dialog('新增供应商')
    await d.waitFor()
    await d.getByPlaceholder('必填').focus()
    await d.getByPlaceholder('必填').blur()
    await d.getByText('请输入名称').waitFor()
    await d.getByRole('button', { name: '保存' }).click()
    expect(await d.isVisible()).toBe(true)
  })

  it.each([
    { name: '   ', message: '名称不能为空', why: 'a name of blanks' },
    { name: '晨光文具', message: '供应商名称已存在', why: 'a taken name' },
  ])('keeps the editor and everything typed when the backend refuses $why', async ({ name, message }) => {
    const d = dialog('新增供应商')
    await d.getByPlaceholder('必填').fill(name)
    const [contact, phone, address] = [0, 1, 2].map((i) => d.locator('input[placeholder="选填"]').nth(i))
    await contact.fill('周先生')
    await phone.fill('0571-1234')
    await address.fill('杭州市西湖区')
    await d.locator('textarea').fill('第二行\n备注')
    await d.getByRole('button', { name: '保存' }).click()
    await toast(page, 'Error: ' + message).waitFor()
    expect(await d.isVisible()).toBe(true)
    expect(await d.getByPlaceholder('必填').inputValue()).toBe(name)
    expect([await contact.inputValue(), await phone.inputValue(), await address.inputValue()]).toEqual(['周先生', '0571-1234', '杭州市西湖区'])
    expect(await d.locator('textarea').inputValue()).toBe('第二行\n备注')
    if (name === '晨光文具') await screenshot(page, 'suppliers-editor-refused')
  })

  it('saves the corrected supplier on Enter and lists it first', async () => {
    const d = dialog('新增供应商')
    await d.getByPlaceholder('必填').fill('西湖茶叶')
    await d.getByPlaceholder('必填').press('Enter')
    await toast(page, '保存成功').waitFor()
    await d.waitFor({ state: 'hidden' })
    await expect.poll(names).toEqual(['西湖茶叶', '空白供应商', '晨光文具', '华东食品批发'])
    expect(await cells('西湖茶叶')).toEqual(['西湖茶叶', '周先生', '0571-1234', '杭州市西湖区', '第二行\n备注', '¥0.00', '编辑付款对账单入库记录期初删除'])
  })

  it('edits a supplier in a filled editor titled 编辑供应商', async () => {
    await row('晨光文具').locator('.link-tag', { hasText: '编辑' }).click()
    const d = dialog('编辑供应商')
    await d.waitFor()
    expect(await d.getByPlaceholder('必填').inputValue()).toBe('晨光文具')
    expect(await d.locator('input[placeholder="选填"]').nth(1).inputValue()).toBe('13800001111')
    expect(await d.locator('textarea').inputValue()).toBe('月结')
    await screenshot(page, 'suppliers-editor')
    await d.locator('input[placeholder="选填"]').nth(1).fill('13800002222')
    await d.getByRole('button', { name: '保存' }).click()
    await d.waitFor({ state: 'hidden' })
    await expect.poll(async () => (await cells('晨光文具'))[2]).toBe('13800002222')
    expect(await names()).toEqual(['西湖茶叶', '空白供应商', '晨光文具', '华东食品批发'])
  })

  it('shows a supplier’s purchase orders, newest first', async () => {
    await row('华东食品批发').locator('.link-tag', { hasText: '入库记录' }).click()
    const d = dialog('入库记录 · 华东食品批发')
    await d.locator('.el-table__row').nth(1).waitFor()
    const lines = await d.locator('.el-table__row').evaluateAll((trs) =>
      trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent?.trim())),
    )
    expect(lines.map((l) => [l[1], l[2], l[3]])).toEqual([
      ['1', '¥2,300.00', 'admin'],
      ['1', '¥120.00', 'admin'],
    ])
    expect(lines[0][0]).toMatch(/^RK\d{8}\d+$/)
    expect(lines[0][0]! > lines[1][0]!).toBe(true)
    await screenshot(page, 'suppliers-orders')
    await page.keyboard.press('Escape')
    await d.waitFor({ state: 'hidden' })
  })

  it('shows 暂无记录 for a supplier without orders', async () => {
    await row('空白供应商').locator('.link-tag', { hasText: '入库记录' }).click()
    const d = dialog('入库记录 · 空白供应商')
    await d.getByText('暂无记录').waitFor()
    await page.keyboard.press('Escape')
    await d.waitFor({ state: 'hidden' })
  })

  it('refuses to delete a supplier with orders and says how many', async () => {
    await row('华东食品批发').locator('.link-tag', { hasText: '删除' }).click()
    await box().getByText('确定删除「华东食品批发」吗？').waitFor()
    expect(await box().locator('.el-message-box__title').textContent()).toBe('删除档案')
    await screenshot(page, 'suppliers-delete-confirm')
    await box().getByRole('button', { name: '确定' }).click()
    await toast(page, 'Error: 该档案已有 2 张单据，不能删除').waitFor()
    expect(await names()).toContain('华东食品批发')
  })

  it('deletes a supplier without orders after asking, and a cancel keeps it', async () => {
    await row('空白供应商').locator('.link-tag', { hasText: '删除' }).click()
    await box().getByRole('button', { name: '取消' }).click()
    await box().waitFor({ state: 'hidden' })
    expect(await names()).toContain('空白供应商')
    await row('空白供应商').locator('.link-tag', { hasText: '删除' }).click()
    await box().getByRole('button', { name: '确定' }).click()
    await toast(page, '已删除').waitFor()
    await expect.poll(names).toEqual(['西湖茶叶', '晨光文具', '华东食品批发'])
  })
})

describe('customers', () => {
  it('lists the customers only, with the customer words', async () => {
    await page.goto(harness.url + '/customers')
    await row('街角便利店').waitFor()
    expect(await page.locator('.pagehead').textContent()).toBe('客户管理')
    expect(await names()).toEqual(['第一中学', '街角便利店'])
    expect(await page.locator('.el-table__header th').first().textContent()).toBe('客户名称')
    expect(await page.getByRole('button', { name: '+ 新增客户' }).count()).toBe(1)
    await search('客户名称搜索').fill('华东')
    await search('客户名称搜索').press('Enter')
    await page.getByText('暂无客户档案').waitFor()
    await page.getByRole('button', { name: '重置' }).click()
    await row('街角便利店').waitFor()
    await screenshot(page, 'customers')
  })

  it('opens the editor titled 新增客户 with the customer name label', async () => {
    await page.getByRole('button', { name: '+ 新增客户' }).click()
    const d = dialog('新增客户')
    await d.waitFor()
    expect(await d.locator('.el-form-item__label').first().textContent()).toBe('客户名称')
    expect(await d.getByPlaceholder('必填').inputValue()).toBe('')
    await d.getByRole('button', { name: '取消' }).click()
    await d.waitFor({ state: 'hidden' })
  })

  it('shows a customer’s sale orders', async () => {
    await row('街角便利店').locator('.link-tag', { hasText: '出库记录' }).click()
    const d = dialog('出库记录 · 街角便利店')
    await d.locator('.el-table__row').first().waitFor()
    const first = (await d.locator('.el-table__row td').allTextContents()).map((t) => t.trim())
    expect(first[0]).toMatch(/^CK\d{8}\d+$/)
    expect(first.slice(1, 4)).toEqual(['1', '¥6.00', 'admin'])
    await page.keyboard.press('Escape')
    await d.waitFor({ state: 'hidden' })
  })

  it('refuses to delete a customer with a sale order', async () => {
    await row('街角便利店').locator('.link-tag', { hasText: '删除' }).click()
    await box().getByText('确定删除「街角便利店」吗？').waitFor()
    await box().getByRole('button', { name: '确定' }).click()
    await toast(page, 'Error: 该档案已有 1 张单据，不能删除').waitFor()
    expect(await names()).toEqual(['第一中学', '街角便利店'])
  })
})
