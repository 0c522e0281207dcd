import { afterEach, expect, it } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { bootStore } from '@/stores/boot'
import { installBackend, mountScreen, toasts } from '@/test/mountScreen'
import Inventory from './Inventory.vue'

let wrapper: VueWrapper

afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
  delete window.tallybarn
  bootStore.boot = null
})

const row = (id: number, name: string) => ({
  id,
  goodsCode: `SP${id}`,
  name,
  spec: '',
  unit: '件',
  costPrice: 1,
  salePrice: 2,
  stockNum: 5,
  warnStock: 0,
  categoryId: 0,
  categoryName: '',
  status: 1,
  remark: '',
  costTotal: 5,
  saleTotal: 10,
})

const names = () => wrapper.findAll('.el-table__body tr').map((tr) => tr.findAll('td')[1]?.text())

// A slow first search answered after a quick second one must not overwrite the newer result.
it('keeps the newest search when answers arrive out of order', async () => {
  const answers: ((rows: unknown) => void)[] = []
  installBackend({
    ListCategories: async () => [],
    InventoryPage: () => new Promise((resolve) => answers.push(resolve)),
  })
  ;({ wrapper } = await mountScreen(Inventory, '/inventory'))
  await flushPromises()
  await wrapper.find('input[placeholder="商品名称 / 编码搜索"]').setValue('新')
  await wrapper
    .findAll('button')
    .find((b) => b.text() === '查询')!
    .trigger('click')
  expect(answers).toHaveLength(2)
  answers[1]({ rows: [row(2, '新的')], total: 1 })
  await flushPromises()
  answers[0]({ rows: [row(1, '旧的'), row(3, '旧的')], total: 2 })
  await flushPromises()
  expect(names()).toEqual(['新的'])
})

it('shows an empty table for a list that is not there', async () => {
  installBackend({ ListCategories: async () => [], InventoryPage: async () => null })
  ;({ wrapper } = await mountScreen(Inventory, '/inventory'))
  await flushPromises()
  expect(wrapper.text()).toContain('暂无库存数据')
  expect(toasts()).toEqual([])
})

it('runs one export at a time however often the button is clicked', async () => {
  bootStore.boot = {
    hasUser: true,
    user: { id: 1, username: 'boss', role: 'admin' },
    settings: {},
    appName: '货栈宝 TallyBarn',
    version: 'V1.1',
  }
  let exports = 0
  let finish!: (path: string) => void
  installBackend({
    ListCategories: async () => [],
    InventoryPage: async () => ({ rows: [], total: 0 }),
    ExportInventoryCSV: () => (exports++, new Promise((resolve) => (finish = resolve))),
  })
  ;({ wrapper } = await mountScreen(Inventory, '/inventory'))
  await flushPromises()
  const exportButton = () => wrapper.findAll('button').find((b) => b.text() === '导出CSV')!
  await exportButton().trigger('click')
  await exportButton().trigger('click')
  expect(exports).toBe(1)
  finish('')
  await flushPromises()
  await exportButton().trigger('click')
  expect(exports).toBe(2)
})
