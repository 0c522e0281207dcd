// Product constants the pages show; the contact details match what the backend's
// application information answers.
export const PRODUCT_NAME = '货栈宝 TallyBarn'
export const DEVELOPER_CREDIT = '岚木 出品 · 联系电话 138-0000-0000（工作日 9:00-18:00）'
export const MAKER_PHONE = '138-0000-0000'
