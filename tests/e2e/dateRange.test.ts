// The record lists' date range: until first used a look-alike of the picker's two fields stands in
// its place (the calendar is only built then), so the first press, or a Tab into it, must open
// the real calendar, and the picked days must filter the list as before.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import {
  goodsRecord,
  launchBrowser,
  newPage,
  startHarness,
  type Harness,
} from "./harness";

const ymd = (d: Date) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;

let harness: Harness;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  harness = await startHarness();
  await harness.call("CreateAdmin", "admin", "secret1");
  await harness.call("Login", "admin", "secret1");
  await harness.call(
    "SaveGoods",
    goodsRecord({ goodsCode: "SP001", name: "可乐", stockNum: 10 }),
  );
  const [goods] = await harness.call<{ id: number }[]>(
    "SearchGoods",
    "SP001",
    5,
  );
  // One sale today (the calendar opens on the page's own month) and one two months before.
  const sale = {
    partnerId: 0,
    remark: "",
    items: [{ goodsId: goods.id, num: 1, price: 3 }],
  };
  const earlier = new Date(Date.now() - 60 * 86400000);
  await harness.setClock(`${ymd(earlier)} 09:00:00`);
  await harness.call("CreateSale", sale);
  await harness.setClock(null);
  await harness.call("CreateSale", sale);
  browser = await launchBrowser();
  page = await newPage(browser);
});

afterAll(async () => {
  await browser?.close();
  await harness?.stop();
});

async function openSales() {
  await page.goto(harness.url + "/sale");
  await page.locator(".pagehead", { hasText: "销售出库" }).waitFor();
  await expect
    .poll(async () =>
      (await page.locator(".el-pagination__total").textContent())?.trim(),
    )
    .toBe("共 2 条");
}

const panel = () => page.locator(".el-date-range-picker:visible");
const fields = () =>
  page
    .locator(".filterbar .el-range-input")
    .evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value));

describe("the date range of a record list", () => {
  it("builds no calendar until used, and opens it at the first press", async () => {
    await openSales();
    expect(await page.locator(".el-date-range-picker").count()).toBe(0);
    await page.locator(".filterbar .el-date-editor").click();
    await panel().waitFor();
    const today = panel().locator("td.today").first();
    await today.click();
    await today.click();
    await panel().waitFor({ state: "hidden" });
    expect(await fields()).toEqual([ymd(new Date()), ymd(new Date())]);
    await page.getByRole("button", { name: "查询" }).click();
    await expect
      .poll(async () =>
        (await page.locator(".el-pagination__total").textContent())?.trim(),
      )
      .toBe("共 1 条");
    await page.getByRole("button", { name: "重置" }).click();
    await expect
      .poll(async () =>
        (await page.locator(".el-pagination__total").textContent())?.trim(),
      )
      .toBe("共 2 条");
    expect(await fields()).toEqual(["", ""]);
  });

  it("opens the calendar when Tab reaches the range from the keyword box", async () => {
    await openSales();
    await page.locator(".filterbar input[placeholder]").first().focus();
    await page.keyboard.press("Tab");
    await panel().waitFor();
    await page.keyboard.press("Escape");
    await panel().waitFor({ state: "hidden" });
  });
});
