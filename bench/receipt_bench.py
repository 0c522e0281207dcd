#!/usr/bin/env python3
"""The receipt in the real window (a figure, not pass/fail): a 20-line sale entered on the sale
screen with 出库后打印小票 on, and the time from 保存并出库's answer to the receipt laid out on its
roll and handed to print (WebKit prints nothing under automation; the hand-over is the figure).

Usage: receipt_bench.py ABS_BUILD_DIR
"""
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_bench import PASSWORD, Harness, Window  # noqa: E402
from webdriver_test import LOGIN_PASSWORD, LOGIN_USER, INVENTORY_SEARCH, Failure  # noqa: E402

ROUNDS = 5
LINES = 20

PICK = """const o = [...document.querySelectorAll('.el-select-dropdown__item')]
  .find((e) => e.offsetParent && e.textContent.includes(arguments[0]));
if (o) o.click();
return !!o"""

READY = """const done = arguments[arguments.length - 1];
const start = performance.now();
const check = () => {
  const printed = performance.getEntriesByName('tallybarn:print')[0];
  const saved = performance.getEntriesByName('tallybarn:sale-saved')[0];
  if (printed && saved) done(printed.startTime - saved.startTime);
  else if (performance.now() - start > 20000) done(null);
  else setTimeout(check, 5);
};
check();"""


def pick(d, text):
    deadline = time.monotonic() + 30
    while not d.script(PICK, text):
        if time.monotonic() > deadline:
            raise Failure(f"no option {text}")
        time.sleep(0.1)


def click(d, xpath, what):
    """Clicks once nothing lies over the element (a closing dropdown, a fading toast)."""
    for _ in range(30):
        try:
            d.click(d.wait_element(xpath=xpath, what=what))
            return
        except Failure as e:
            if "intercepted" not in str(e) and "not interactable" not in str(e):
                raise
            time.sleep(0.2)
    raise Failure(f"never clickable: {what}")


def one_sale(d):
    d.navigate("app://main/sale")
    click(d, "//button[normalize-space(.)='+ 新增出库单']", "the sale screen")
    dialog = "//div[contains(@class,'el-dialog') and .//button[normalize-space(.)='保存并出库']]"
    d.wait_element(xpath=dialog, what="the sale dialog")
    time.sleep(0.5)
    click(d, dialog + "//*[contains(@class,'partner-pick')]", "the customer")
    pick(d, "小票顾客")
    for i in range(LINES):
        # A click that lands while the last line's dropdown closes may be lost: once more then.
        for _ in range(5 if i else 0):
            click(d, dialog + "//button[normalize-space(.)='+ 添加商品']", "add line")
            if d.script("return !!document.querySelector(arguments[0])", f"[data-line='{i}']"):
                break
            time.sleep(0.3)
            if d.script("return !!document.querySelector(arguments[0])", f"[data-line='{i}']"):
                break
        click(d, dialog + f"//*[@data-line='{i}']//*[contains(@class,'el-select__wrapper')]", f"line {i}")
        active = list(d.s("GET", "/element/active").values())[0]
        d.s("POST", f"/element/{active}/value", {"text": f"RB{100 + i}"})
        pick(d, f"小票商品{i}（")
    d.script("performance.clearMarks(); return null")
    click(d, dialog + "//button[normalize-space(.)='保存并出库']", "保存并出库")
    ms = d.async_script(READY)
    if ms is None:
        raise Failure("the receipt was never handed to print")
    return ms


def main():
    build = os.path.abspath(sys.argv[1])
    storage = tempfile.mkdtemp(prefix="tallybarn-receipt-bench-")
    work = tempfile.mkdtemp(prefix="tallybarn-receipt-work-")
    try:
        h = Harness(build, storage)
        h.call("CreateAdmin", "admin", PASSWORD)
        h.call("Login", "admin", PASSWORD)
        for i in range(LINES):
            h.call("SaveGoods", {"id": 0, "goodsCode": f"RB{100 + i}", "name": f"小票商品{i}", "spec": "500g",
                                 "unit": "袋", "costPrice": 1, "salePrice": 2.5 + i, "stockNum": 10000,
                                 "warnStock": 0, "categoryId": 0, "categoryName": "", "status": 1, "remark": ""})
        h.call("SavePartner", "customer", {"id": 0, "name": "小票顾客", "contact": "", "phone": "",
                                          "address": "", "remark": ""})
        h.call("SavePrinterSettings", {"receiptAfterSale": "1", "receiptWidth": "58"})
        h.stop()
        w = Window(build, storage, work)
        try:
            d = w.d
            d.wait_element(LOGIN_USER, what="the login screen")
            d.type(d.find_all(LOGIN_USER)[0], "admin")
            d.type(d.find_all(LOGIN_PASSWORD)[0], PASSWORD)
            click(d, "//button[normalize-space(.)='登 录']", "登 录")
            d.wait_element(INVENTORY_SEARCH, what="the inventory")
            figures = [one_sale(d) for _ in range(ROUNDS)]
        finally:
            w.close()
        print(f"receipt (real window): {LINES}-line receipt ready to print {statistics.median(figures):.1f} ms "
              f"after 保存并出库 answers (median of {ROUNDS}: {', '.join(f'{m:.1f}' for m in figures)}; goal ≤ 100 ms)")
    finally:
        shutil.rmtree(storage, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
