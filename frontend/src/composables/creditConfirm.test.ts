import { beforeEach, describe, expect, it, vi } from 'vitest'

const confirm = vi.fn()
vi.mock('element-plus', () => ({ ElMessageBox: { confirm: (...args: unknown[]) => confirm(...args) } }))

const { saveWithCreditCheck } = await import('./creditConfirm')

const OVER = '超出信用额度：客户【街角便利店】信用额度 ¥500，本单后欠款 ¥620，确认后仍可保存'

describe('saveWithCreditCheck', () => {
  beforeEach(() => {
    confirm.mockReset()
  })

  it('saves once without asking when the backend takes the sale', async () => {
    const save = vi.fn(async (confirmed: boolean) => ({ orderNo: 'CK1', confirmed }))
    expect(await saveWithCreditCheck(save)).toEqual({ orderNo: 'CK1', confirmed: false })
    expect(save).toHaveBeenCalledTimes(1)
    expect(confirm).not.toHaveBeenCalled()
  })

  it('asks with the backend text and sends the same sale again confirmed', async () => {
    confirm.mockResolvedValue('confirm')
    const save = vi.fn(async (confirmed: boolean) => {
      if (!confirmed) throw new Error(OVER)
      return { orderNo: 'CK2' }
    })
    expect(await saveWithCreditCheck(save)).toEqual({ orderNo: 'CK2' })
    expect(save.mock.calls).toEqual([[false], [true]])
    expect(confirm.mock.calls[0][0]).toBe('客户【街角便利店】信用额度 ¥500，本单后欠款 ¥620，确认后仍可保存')
    expect(confirm.mock.calls[0][1]).toBe('超出信用额度')
  })

  it('saves nothing when the user declines', async () => {
    confirm.mockImplementation(async () => {
      throw new Error('cancel')
    })
    const save = vi.fn(async () => {
      throw new Error(OVER)
    })
    expect(await saveWithCreditCheck(save)).toBeNull()
    expect(save).toHaveBeenCalledTimes(1)
  })

  it('passes any other refusal on without asking', async () => {
    const save = vi.fn(async () => {
      throw new Error('库存不足')
    })
    await expect(saveWithCreditCheck(save)).rejects.toThrow('库存不足')
    expect(confirm).not.toHaveBeenCalled()
  })
})
