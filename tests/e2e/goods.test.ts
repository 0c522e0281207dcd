// The goods screen: the table and its marks, the filter, the editor with its rules and the
// backend's refusals, status changes, the category dialog, CSV import with its result and its
// progress over 20 000 rows, and export.
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { goodsRecord as goods, launchBrowser, newPage, screenshot, startHarness, toast, type Harness } from './harness'

let harness: Harness
let browser: Browser
let page: Page

beforeAll(async () => {
  // The big import commits row by row; on tmpfs that takes about a second instead of half a minute.
  harness = await startHarness({ inMemory: true })
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  const drinks = await harness.call<number>('SaveCategory', 0, '饮料', 0)
  const office = await harness.call<number>('SaveCategory', 0, '办公', 0)
  await harness.call('SaveCategory', 0, '空分类', 0)
  const seeded = [
    goods({ goodsCode: 'A01', name: '可乐', spec: '330ml*24罐/箱', unit: '箱', costPrice: 38.5, salePrice: 52, warnStock: 5, categoryId: drinks }),
    goods({ goodsCode: 'A02', name: '旧款矿泉水', spec: '550ml', unit: '瓶', costPrice: 0.8, salePrice: 2, warnStock: 0, categoryId: drinks, status: 0, remark: '已停产' }),
    goods({ goodsCode: 'A03', name: '笔记本电脑', unit: '台', costPrice: 4999, salePrice: 1234567.5, warnStock: 0, categoryId: office }),
  ]
  for (let i = 1; i <= 20; i++) {
    seeded.push(goods({ goodsCode: 'B' + String(100 + i), name: '签字笔 ' + i, unit: '支', costPrice: 1, salePrice: 2, categoryId: office }))
  }
  for (const g of seeded) {
    const saved = await harness.call<{ id: number }>('SaveGoods', g)
    // New goods start enabled whatever they carry.
    if (g.status === 0) await harness.call('SetGoodsStatus', saved.id, 0)
  }
  const supplier = await harness.call<{ id: number }>('SavePartner', 'supplier', { id: 0, name: '供货商', contact: '', phone: '', address: '', remark: '' })
  const [cola, laptop] = (await harness.call<{ id: number; goodsCode: string }[]>('ListGoods', { keyword: 'A0', categoryId: 0, onlyWarn: false }))
    .filter((g) => g.goodsCode !== 'A02')
  await harness.call('CreatePurchase', {
    partnerId: supplier.id, remark: '',
    items: [{ goodsId: cola.id, num: 3, price: 38.5 }, { goodsId: laptop.id, num: 2.5, price: 4999 }],
  })
  browser = await launchBrowser()
  page = await newPage(browser)
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

const row = (text: string) => page.locator('.tbl-card .el-table__body tr.el-table__row', { hasText: text })
// The data cells of a row: the label picker's tick column is none of them.
const DATA_TD = 'td:not(.el-table-column--selection)'
const codes = () => page.locator('.tbl-card .el-table__body tr.el-table__row td:nth-child(1 of :not(.el-table-column--selection))').allTextContents()
const cells = async (text: string) => (await row(text).locator(DATA_TD).allTextContents()).map((t) => t.trim())
const dialog = (title: string) => page.getByRole('dialog', { name: title })
const box = () => page.locator('.el-message-box')
const keyword = () => page.getByPlaceholder('商品名称 / 编码搜索')
const totalText = () => page.locator('.el-pagination__total').textContent()

async function choose(scope: ReturnType<Page['locator']>, option: string) {
  await scope.click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: option }).click()
}

// The options of the filter's category dropdown, read with the dropdown open.
async function filterCategories() {
  await page.locator('.filterbar .el-select').click()
  const items = page.locator('.el-select-dropdown__item:visible')
  await items.first().waitFor()
  const texts = await items.allTextContents()
  await page.keyboard.press('Escape')
  await items.first().waitFor({ state: 'hidden' })
  return texts
}

describe('the list', () => {
  it('shows the goods by code with money, stock marks and status tags', async () => {
    await page.goto(harness.url + '/goods')
    await row('可乐').waitFor()
    expect(await page.locator('.tbl-card .el-table__header th:not(.el-table-column--selection)').allTextContents()).toEqual([
      '编码', '商品名称', '规格', '单位', '成本价', '售价', '当前库存', '预警库存', '分类', '状态', '操作',
    ])
    expect(await cells('可乐')).toEqual(['A01', '可乐', '330ml*24罐/箱', '箱', '¥38.50', '¥52.00', '3', '5', '饮料', '启用', '编辑停用流水'])
    expect(await cells('笔记本电脑')).toEqual(['A03', '笔记本电脑', '', '台', '¥4,999.00', '¥1,234,567.50', '2.5', '0', '办公', '启用', '编辑停用流水'])
    expect(await cells('旧款矿泉水')).toEqual(['A02', '旧款矿泉水', '550ml', '瓶', '¥0.80', '¥2.00', '0', '0', '饮料', '停用', '编辑启用流水'])

    const stock = (text: string) => row(text).locator(DATA_TD).nth(6).locator('span')
    expect(await stock('可乐').evaluate((el) => getComputedStyle(el).color)).toBe('rgb(220, 38, 38)')
    // A threshold of 0 never marks, however low the stock.
    expect(await stock('旧款矿泉水').getAttribute('class')).not.toContain('text-red')
    expect(await row('旧款矿泉水').locator(DATA_TD).nth(9).locator('.tag').getAttribute('class')).toContain('tag-gray')
    // The widest price fits its column whole.
    const price = row('笔记本电脑').locator(DATA_TD).nth(5).locator('.cell')
    expect(await price.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true)

    expect(await codes()).toHaveLength(20)
    expect(await totalText()).toBe('共 23 条')
    await screenshot(page, 'goods')
  })

  it('filters by keyword on Enter and by category only on 查询, then resets', async () => {
    await keyword().fill('a0')
    await keyword().press('Enter')
    await expect.poll(codes).toEqual(['A01', 'A02', 'A03'])
    await choose(page.locator('.filterbar .el-select'), '办公')
    expect(await codes()).toEqual(['A01', 'A02', 'A03'])
    await page.getByRole('button', { name: '查询' }).click()
    await expect.poll(codes).toEqual(['A03'])
    await keyword().fill('没有这种')
    await keyword().press('Enter')
    await page.getByText('暂无商品，点击右上角「新增商品」开始录入').waitFor()
    await page.getByRole('button', { name: '重置' }).click()
    await expect.poll(totalText).toBe('共 23 条')
    expect(await keyword().inputValue()).toBe('')
    expect(await page.locator('.filterbar .el-select').textContent()).toBe('全部分类')
  })
})

describe('the editor', () => {
  const editor = () => dialog('新增商品')

  it('opens with the defaults and asks for a name when it loses focus', async () => {
    await page.getByRole('button', { name: '+ 新增商品' }).click()
    const d = editor()
    await d.waitFor()
    expect(await d.getByPlaceholder('留空自动生成 SP001').inputValue()).toBe('')
    expect(await d.getByPlaceholder('如 箱 / 袋 / 瓶').inputValue()).toBe('件')
    expect(await d.locator('.el-input-number input').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value))).toEqual(['0.00', '0.00', '0'])
    expect(await d.locator('.el-select').textContent()).toContain('不分类')
    expect(await d.locator('.el-form-item__label').allTextContents()).not.toContain('当前库存')
    await d.getByPlaceholder('请输入商品名称').focus()
    await d.getByPlaceholder('请输入商品名称').blur()
    await d.getByPlaceholder('如 箱 / 袋 / 瓶').fill('')
    await d.getByPlaceholder('如 箱 / 袋 / 瓶').blur()
    await expect.poll(() => d.locator('.el-form-item__error').allTextContents()).toEqual(['请输入商品名称', '请输入单位'])
    await screenshot(page, 'goods-editor-rules')
  })

  it.each([
    { code: '', name: '   ', message: '商品名称不能为空', why: 'a name of blanks' },
    { code: 'A01', name: '雪碧', message: '商品编码已存在', why: 'a taken code' },
  ])('keeps the editor and what was typed when the backend refuses $why', async ({ code, name, message }) => {
    const d = editor()
    await d.getByPlaceholder('留空自动生成 SP001').fill(code)
    await d.getByPlaceholder('请输入商品名称').fill(name)
    await d.getByPlaceholder('如 24瓶/箱').fill('500ml')
    await d.getByPlaceholder('如 箱 / 袋 / 瓶').fill('瓶')
    await d.locator('.el-input-number input').nth(1).fill('3.5')
    await d.locator('.el-input-number input').nth(1).blur()
    await d.getByRole('button', { name: '保存' }).click()
    await toast(page, 'Error: ' + message).waitFor()
    expect(await d.isVisible()).toBe(true)
    expect(await d.getByPlaceholder('请输入商品名称').inputValue()).toBe(name)
    expect(await d.getByPlaceholder('如 24瓶/箱').inputValue()).toBe('500ml')
    expect(await d.locator('.el-input-number input').nth(1).inputValue()).toBe('3.50')
  })

  it('gives a new record without a code the next SP code, saved on Enter', async () => {
    const d = editor()
    await d.getByPlaceholder('留空自动生成 SP001').fill('')
    await d.getByPlaceholder('请输入商品名称').fill('雪碧')
    await choose(d.locator('.el-select'), '饮料')
    await d.getByPlaceholder('选填').fill('新品')
    await d.locator('.el-input-number input').nth(2).fill('4')
    await screenshot(page, 'goods-editor')
    // Enter in a number input saves what it shows, not the value it held before.
    await d.locator('.el-input-number input').nth(2).press('Enter')
    await toast(page, '商品已新增').waitFor()
    await d.waitFor({ state: 'hidden' })
    await keyword().fill('雪碧')
    await keyword().press('Enter')
    await expect.poll(() => cells('雪碧')).toEqual(['SP001', '雪碧', '500ml', '瓶', '¥0.00', '¥3.50', '0', '4', '饮料', '启用', '编辑停用流水'])
  })

  it('edits a disabled record and keeps it disabled and its stock unchanged', async () => {
    await keyword().fill('')
    await keyword().press('Enter')
    await row('旧款矿泉水').locator('.link-tag', { hasText: '编辑' }).click()
    const d = dialog('编辑商品')
    await d.waitFor()
    expect(await d.getByPlaceholder('请输入商品名称').inputValue()).toBe('旧款矿泉水')
    expect(await d.getByPlaceholder('选填').inputValue()).toBe('已停产')
    expect(await d.locator('.el-select').textContent()).toContain('饮料')
    await d.getByPlaceholder('请输入商品名称').fill('旧款矿泉水 550')
    await d.getByRole('button', { name: '保存' }).click()
    await toast(page, '商品已更新').waitFor()
    await expect.poll(() => cells('旧款矿泉水 550')).toEqual(['A02', '旧款矿泉水 550', '550ml', '瓶', '¥0.80', '¥2.00', '0', '0', '饮料', '停用', '编辑启用流水'])

    await row('可乐').locator('.link-tag', { hasText: '编辑' }).click()
    await dialog('编辑商品').getByRole('button', { name: '保存' }).click()
    await expect.poll(() => toast(page, '商品已更新').count()).toBe(2)
    expect((await cells('可乐'))[6]).toBe('3')
  })

  it('switches a record off and on after asking', async () => {
    await row('可乐').locator('.link-tag', { hasText: '停用' }).click()
    await box().getByText('确定停用商品「可乐」吗？').waitFor()
    expect(await box().locator('.el-message-box__title').textContent()).toBe('停用商品')
    await screenshot(page, 'goods-status-confirm')
    await box().getByRole('button', { name: '取消' }).click()
    await box().waitFor({ state: 'hidden' })
    expect((await cells('可乐'))[9]).toBe('启用')

    await row('可乐').locator('.link-tag', { hasText: '停用' }).click()
    await box().getByRole('button', { name: '确定' }).click()
    await toast(page, '操作成功').waitFor()
    await expect.poll(async () => (await cells('可乐'))[9]).toBe('停用')
    await row('可乐').locator('.link-tag', { hasText: '启用' }).click()
    await box().getByText('确定启用商品「可乐」吗？').waitFor()
    expect(await box().locator('.el-message-box__title').textContent()).toBe('启用商品')
    await box().getByRole('button', { name: '确定' }).click()
    await expect.poll(async () => (await cells('可乐'))[9]).toBe('启用')
  })
})

describe('the categories', () => {
  const d = () => dialog('商品分类管理')
  const lines = () => d().locator('.cat-name').allTextContents()
  const line = (name: string) => d().locator('.cat-line', { has: page.locator('.cat-name', { hasText: new RegExp(`^${name}$`) }) })

  it('adds a category on Enter and shows the backend refusing an empty one', async () => {
    await page.getByRole('button', { name: '分类管理' }).click()
    await d().waitFor()
    expect(await lines()).toEqual(['饮料', '办公', '空分类'])
    await d().getByRole('button', { name: '新增' }).click()
    await toast(page, 'Error: 分类名称不能为空').waitFor()
    await d().getByPlaceholder('输入新分类名称').fill('零食')
    await d().getByPlaceholder('输入新分类名称').press('Enter')
    await toast(page, '分类已新增').waitFor()
    await expect.poll(lines).toEqual(['饮料', '办公', '空分类', '零食'])
    expect(await d().getByPlaceholder('输入新分类名称').inputValue()).toBe('')
    await screenshot(page, 'goods-categories')
  })

  it('renames with the prompt box, refusing a blank name, and the goods show the new name', async () => {
    await line('饮料').getByText('重命名').click()
    const prompt = box()
    await prompt.getByText('请输入新的分类名称').waitFor()
    expect(await prompt.locator('.el-message-box__title').textContent()).toBe('重命名分类')
    const input = prompt.locator('input')
    expect(await input.inputValue()).toBe('饮料')
    await input.fill('   ')
    await prompt.getByRole('button', { name: '确定' }).click()
    await prompt.getByText('分类名称不能为空').waitFor()
    await screenshot(page, 'goods-category-rename')
    await input.fill(' 酒水饮料 ')
    await prompt.getByRole('button', { name: '确定' }).click()
    await toast(page, '已重命名').waitFor()
    await expect.poll(lines).toEqual(['酒水饮料', '办公', '空分类', '零食'])
    await expect.poll(async () => (await cells('可乐'))[8]).toBe('酒水饮料')
  })

  it('refuses to delete a category in use and deletes an unused one', async () => {
    await line('办公').getByText('删除').click()
    await box().getByText('确定删除分类「办公」吗？').waitFor()
    expect(await box().locator('.el-message-box__title').textContent()).toBe('删除分类')
    await box().getByRole('button', { name: '确定' }).click()
    await toast(page, 'Error: 该分类下还有商品，不能删除').waitFor()
    expect(await lines()).toContain('办公')

    await line('空分类').getByText('删除').click()
    await box().getByRole('button', { name: '确定' }).click()
    await toast(page, '已删除').waitFor()
    await expect.poll(lines).toEqual(['酒水饮料', '办公', '零食'])
    await page.keyboard.press('Escape')
    await d().waitFor({ state: 'hidden' })
    expect(await filterCategories()).toEqual(['全部分类', '酒水饮料', '办公', '零食'])
  })
})

describe('import and export', () => {
  const importButton = () => page.getByRole('button', { name: '导入' })
  const result = () => dialog('导入结果')

  it.each([
    { case: 'a cancelled file dialog', answer: () => ({ answer: '' }) },
    {
      case: 'a file with the heading only',
      answer: () => {
        const file = join(harness.storage, 'heading.csv')
        writeFileSync(file, '\ufeff商品编码,商品名称,规格,单位,成本价,售价,预警库存,分类,备注\n')
        return { answer: file }
      },
    },
  ])('shows neither a dialog nor a toast for $case', async ({ answer }) => {
    // The toasts of earlier steps go first, so none can be taken for one of this import.
    await expect.poll(() => page.locator('.el-message').count(), { timeout: 10_000 }).toBe(0)
    const shown = (await harness.dialogs()).length
    await harness.queueDialog(answer())
    await importButton().click()
    await expect.poll(async () => (await harness.dialogs()).length).toBe(shown + 1)
    await expect.poll(() => importButton().getAttribute('class')).not.toContain('is-loading')
    expect(await result().isVisible()).toBe(false)
    expect(await page.locator('.el-message').count()).toBe(0)
  })

  it('shows the counts and every refused row, then the new goods and categories', async () => {
    const file = join(harness.storage, 'some.csv')
    writeFileSync(file, [
      '商品编码,商品名称,规格,单位,成本价,售价,预警库存,分类,备注',
      'C01,酸奶,200g,杯,3,5,10,乳品,',
      'C02,,,,1,1,1,,',
      'C03,面包,,,abc,5,1,,',
      'A01,可乐（新）,330ml,箱,40,55,5,,',
    ].join('\n'))
    await harness.queueDialog({ answer: file })
    await importButton().click()
    await result().waitFor()
    expect((await result().locator('.kv').textContent())?.replace(/[ \n]+/g, ' ').trim()).toBe(
      '共解析：4 条　成功：2 条　失败：2 条',
    )
    expect((await result().locator('.import-errors').textContent())?.split('\n')).toEqual([
      '第 3 行：商品名称不能为空',
      '第 4 行：价格或预警库存格式不正确',
    ])
    await screenshot(page, 'goods-import-result')
    await result().getByRole('button', { name: '知道了' }).click()
    await result().waitFor({ state: 'hidden' })
    await keyword().fill('C0')
    await keyword().press('Enter')
    await expect.poll(() => cells('酸奶')).toEqual(['C01', '酸奶', '200g', '杯', '¥3.00', '¥5.00', '0', '10', '乳品', '启用', '编辑停用流水'])
    await keyword().fill('A01')
    await keyword().press('Enter')
    await expect.poll(async () => (await cells('A01'))[1]).toBe('可乐（新）')
    expect(await filterCategories()).toEqual(['全部分类', '酒水饮料', '办公', '零食', '乳品'])
  })

  it('shows the error of a file that is no CSV and opens no result', async () => {
    const file = join(harness.storage, 'broken.csv')
    writeFileSync(file, 'a,"b\nc')
    await harness.queueDialog({ answer: file })
    await importButton().click()
    await toast(page, 'Error: CSV 解析失败，请检查文件格式').waitFor()
    expect(await result().isVisible()).toBe(false)
  })

  it('exports to the chosen file and says where', async () => {
    const target = join(harness.storage, '商品')
    await harness.queueDialog({ answer: target })
    await page.getByRole('button', { name: '导出' }).click()
    await toast(page, `已导出：${target}.csv`).waitFor()
    expect((await harness.dialogs()).at(-1)).toMatchObject({ kind: 'save', title: '导出商品档案' })
  })

  it('shows the rows done of the rows read while 80 000 rows import', async () => {
    const file = join(harness.storage, 'big.csv')
    const lines = ['商品编码,商品名称,规格,单位,成本价,售价,预警库存,分类,备注']
    // The same 20 000 goods four times over: the later passes update them with the same values.
    for (let pass = 0; pass < 4; pass++) {
      for (let i = 0; i < 20000; i++) lines.push(`D${String(i).padStart(5, '0')},批量商品 ${i},规格 ${i % 9},件,${i % 50}.5,${i % 80},${i % 7},批量,`)
    }
    writeFileSync(file, lines.join('\n'))
    await page.getByRole('button', { name: '重置' }).click()
    // Every text the bar shows, as it shows it.
    await page.evaluate(() => {
      const seen: string[] = []
      ;(window as unknown as { seen: string[] }).seen = seen
      new MutationObserver(() => {
        const text = document.querySelector('.import-label')?.textContent
        if (text && seen.at(-1) !== text) seen.push(text)
      }).observe(document.body, { subtree: true, childList: true, characterData: true })
    })
    await harness.queueDialog({ answer: file })
    // On tmpfs the import takes under a second: a busy browser may answer only one poll in that
    // time. Slowed down, it spans many polls however loaded the machine is.
    const fullSpeed = harness.slowDown()
    try {
      await importButton().click()
      await page.locator('.import-progress .el-progress').waitFor()
      await screenshot(page, 'goods-import-progress')
      await result().waitFor({ timeout: 120_000 })
    } finally {
      await fullSpeed()
    }
    const seen = await page.evaluate(() => (window as unknown as { seen: string[] }).seen)
    const readings = seen.map((t) => t.match(/^正在导入：(\d+) \/ (\d+) 行$/))
    expect(readings.every((m) => m && m[2] === '80000'), seen.join('; ')).toBe(true)
    const done = readings.map((m) => Number(m![1]))
    expect(new Set(done).size, seen.join('; ')).toBeGreaterThanOrEqual(2)
    expect(done).toEqual([...done].sort((a, b) => a - b))
    expect((await result().locator('.kv').textContent())?.replace(/[ \n]+/g, ' ').trim()).toBe(
      '共解析：80000 条　成功：80000 条　失败：0 条',
    )
    expect(await page.locator('.import-progress').count()).toBe(0)
    await result().getByRole('button', { name: '知道了' }).click()
    await expect.poll(totalText).toBe('共 20025 条')
  })

  it('lists 20 000 goods on 查询 and pages through them', async () => {
    // A fresh page: whatever an earlier step left open (a result dialog) cannot stand in the way.
    await page.goto(harness.url + '/goods')
    await row('A01').waitFor()
    await keyword().fill('没有这种')
    await keyword().press('Enter')
    await page.getByText('暂无商品，点击右上角「新增商品」开始录入').waitFor()
    await keyword().fill('')
    // From the click to the first page of the full list on screen.
    const ms = await page.evaluate(
      () =>
        new Promise<number>((done) => {
          const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === '查询')!
          const start = performance.now()
          const check = () => {
            const first = document.querySelector('.tbl-card .el-table__body tr.el-table__row td:not(.el-table-column--selection)')
            if (first?.textContent?.trim() === 'A01') requestAnimationFrame(() => done(performance.now() - start))
            else requestAnimationFrame(check)
          }
          button.click()
          requestAnimationFrame(check)
        }),
    )
    console.log(`查询 to table with 20025 goods: ${Math.round(ms)} ms`)
    expect(await totalText()).toBe('共 20025 条')
    await page.locator('.el-pager li', { hasText: /^1002$/ }).click()
    await expect.poll(codes).toEqual(['D19996', 'D19997', 'D19998', 'D19999', 'SP001'])
    await screenshot(page, 'goods-20000')
  })
})
