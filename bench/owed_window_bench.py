#!/usr/bin/env python3
"""Money owed in the real window, at a small and a large shop: what the user waits for on the
customers screen and in a statement.

Two storage folders made as window_bench makes them (the harness creates the schema and the
account admin / bench-secret), the shop seeded straight into the file by seed_shop.py, and then
its money: purchases paid in full; half the sales on credit (nothing or half paid now), half of
those paid since by a receipt applied to the sale; walk-in sales paid in full. The small shop has
2 000 goods, 200 customers and 1 000 orders of each kind; the large one 200 000 goods, 20 000
customers and 100 000 orders of each kind, and three customers the statement figures pick: one
with 10 000 documents (sales and receipts over the 300 days before today), one with 50 and one
with 10 (the newest sales and their receipts). The program's own check at each opening builds
the caches of balances and statement sums from the documents, as it would on a shop's file.

The real `tallybarn` under a private Xvfb, driven by WebKitWebDriver, at each size: the 客户管理
screen's first page after its menu click, the same screen after ticking 有欠款 and after a click
on its balance column's header, each to the rows the program answers for that page painted; at the
large size also the row's 对账单 to the dialog with its first page of rows on the period it opens
with (本年), and 全部 to its first page, for the customer with 10 000 documents beside the one with
10 (the goal) and the one with 50 (the same full page of rows painted). Then each call behind
these alone through the bridge. Figures, not pass/fail.

Usage: owed_window_bench.py BUILD_DIR [quick] [--shots DIR]
"""
import datetime
import json
import os
import random
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_heap  # noqa: E402
from seed_shop import seed  # noqa: E402
from window_bench import (FRAMES, TIME_CALLS, TIME_MENU, DriverPage, Window, goal_row, in_work,  # noqa: E402
                          median, ok, prepare, print_goals)
from webdriver_test import Failure, settle  # noqa: E402

SHOPS = {
    "small": dict(goods=2000, orders=1000, lines_per_order=3, logs=1000, suppliers=50, customers=200),
    "large": dict(goods=200000, orders=100000, lines_per_order=3, logs=1000, suppliers=500, customers=20000),
}
# The customers whose statements are timed (large shop only), with their documents, four sales
# to one receipt: the one with many, one with a page's worth (the same 50 rows painted, a floor
# for what the rows cost) and one with few. They are the newest, so the screen's first page
# shows them.
DOCS = {"big": 10000, "page": 50, "few": 10}
BIG_DAYS = 300
ROUNDS = 7
SCREEN = "客户管理"
PAGE = 20  # the customers screen's rows a page
STATEMENT_PAGE = 50  # the statement's
METHODS = ("现金", "微信", "支付宝", "银行转账")
# The customers screen's pages that are timed, by the query the screen sends for each.
QUERIES = {"menu": {}, "owing": {"owing": True}, "sorted": {"sort": "balanceDesc"}}
CALL_RUNS = 20

# Clicks `selector` and waits for the customers screen to show exactly `names` and `total` on
# its first page (what the program answers for that filter and order), no spinner.
TIME_LIST_CLICK = FRAMES + """
const [selector, names, total] = arguments;
const target = document.querySelector(selector);
const shownNames = () => [...document.querySelectorAll('.el-table__body tr.el-table__row')]
  .filter((r) => r.getClientRects().length).map((r) => r.querySelector('td').textContent.trim());
const t0 = performance.now();
target.click();
untilPainted(t0, () => {
  const text = listShown('%s', total)();
  const shown = text ? shownNames() : [];
  return shown.length === names.length && shown.every((n, i) => n === names[i]) ? text : null;
}, selector);
""" % SCREEN

# The statement dialog on screen for `name`: its title, its pager's total and its first page's
# rows all painted, no spinner.
STATEMENT_SHOWN = """
const statementShown = (name, rows, total) => () => {
  const dialog = document.querySelector('.statement-dialog');
  if (!dialog || !dialog.getClientRects().length) return null;
  const title = dialog.querySelector('.el-dialog__title');
  const pager = dialog.querySelector('.el-pagination__total');
  const shown = dialog.querySelectorAll('.el-table__body tr.el-table__row').length;
  const busy = [...dialog.querySelectorAll('.el-loading-mask')].some(
    (m) => m.offsetParent && !m.className.includes('leave'));
  if (!title || !title.textContent.includes(name) || !pager || busy || shown !== rows) return null;
  const text = pager.textContent.trim();
  return text.includes(total) ? text : null;
};
"""

# Times the 对账单 of the customers screen's row `name` to its dialog's first page.
TIME_STATEMENT = FRAMES + STATEMENT_SHOWN + """
const [name, rows, total] = arguments;
const row = [...document.querySelectorAll('.el-table__body tr.el-table__row')].find(
  (r) => r.getClientRects().length && r.querySelector('td').textContent.trim() === name);
const link = [...row.querySelectorAll('.link-tag')].find((e) => e.textContent.trim() === '对账单');
const t0 = performance.now();
link.click();
untilPainted(t0, statementShown(name, rows, total), 'the statement of ' + name);
"""

# Times the open dialog's quick period `label` to its first page.
TIME_PERIOD = FRAMES + STATEMENT_SHOWN + """
const [label, name, rows, total] = arguments;
const button = [...document.querySelectorAll('.statement-dialog .el-radio-button')].find(
  (b) => b.textContent.trim() === label);
const t0 = performance.now();
button.querySelector('input').click();
untilPainted(t0, statementShown(name, rows, total), label + ' of ' + name);
"""

CLOSE_STATEMENT = FRAMES + """
const dialog = document.querySelector('.statement-dialog');
[...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === '关闭').click();
untilPainted(performance.now(), () => (dialog.getClientRects().length ? 0 : 1), 'the statement closed');
"""


def owed_shop(shop, big, counts):
    """The shop's writer for prepare: seed_shop's shop, then its money (see the module's text);
    its counts also into `counts`."""
    def write(db, today):
        counts.update(seed(db, today=today, **shop) | money(db, shop["customers"], today, big))
        return counts
    return write


def cents(x):
    return round(x * 100)


def money(db, customers, today, big):
    """What was paid on each sale, the receipts since and what each paid, in one transaction.
    With `big`, the newest customers get their documents anew: DOCS["big"] over the BIG_DAYS
    before today, the others from the newest sales."""
    rng = random.Random(20270103 + customers)
    now = datetime.datetime.now()
    conn = sqlite3.connect(db, isolation_level=None)
    conn.execute("BEGIN IMMEDIATE")
    conn.execute("UPDATE purchase_order SET paid_money = total_money, pay_method = '现金'")
    sales = conn.execute("SELECT id, customer_id, total_money, create_time FROM sale_order ORDER BY id").fetchall()
    owner = {sid: cid for sid, cid, _, _ in sales}
    fixed = {}  # sale id -> its index among its customer's, for the picked customers
    if big:
        ids = {who: customers - i for i, who in enumerate(DOCS)}
        for sid, cid in owner.items():
            if cid in ids.values():
                owner[sid] = 1 + sid % (customers - len(DOCS))
        since = (today - datetime.timedelta(days=BIG_DAYS)).isoformat()
        recent = [sid for sid, _, _, t in sales if t >= since]
        picks = {}
        for who in ("few", "page"):
            n = len(recent) - DOCS[who] * 4 // 5
            picks[who], recent = recent[n:], recent[:n]
        n = DOCS["big"] * 4 // 5
        if len(recent) < n:
            raise Failure(f"only {len(recent)} sales in the last {BIG_DAYS} days")
        picks["big"] = [recent[i * len(recent) // n] for i in range(n)]
        for who, sids in picks.items():
            for i, sid in enumerate(sids):
                owner[sid], fixed[sid] = ids[who], i

    updates, receipts, credit_sales = [], [], 0
    for sid, _, total, when in sales:
        cid, due = owner[sid], cents(total)
        if sid in fixed:  # exactly half on credit, half of those with a receipt since
            i = fixed[sid]
            credit, half, paid_since = i % 2 == 0, i % 8 in (4, 6), i % 4 == 0
        else:
            credit = cid != 0 and rng.random() < 0.5
            half, paid_since = rng.random() < 0.5, rng.random() < 0.5
        paid = due if not credit else due // 2 if half else 0
        credit_sales += credit
        updates.append((cid, paid / 100, METHODS[sid % len(METHODS)], sid))
        if credit and paid_since:
            sold = datetime.datetime.fromisoformat(when)
            at = sold + datetime.timedelta(days=rng.randrange(1, 31), seconds=rng.randrange(3600))
            if at > now:  # paid since, and by now: on a day in between, in opening hours
                day = sold.date() + datetime.timedelta(days=rng.randrange((now.date() - sold.date()).days + 1))
                at = datetime.datetime.combine(day, datetime.time(8)) + datetime.timedelta(
                    seconds=rng.randrange(12 * 3600))
                at = min(max(at, sold + datetime.timedelta(minutes=5)), now)
            receipts.append((at.replace(microsecond=0), cid, due - paid, sid))
    conn.executemany("UPDATE sale_order SET customer_id = ?, paid_money = ?, pay_method = ? WHERE id = ?", updates)

    # Numbered per day in time order, ids growing with time, as the program numbers them.
    receipts.sort()
    rows, applied, seq, day = [], [], 0, None
    for rid, (at, cid, owed, sid) in enumerate(receipts, 1):
        seq = seq + 1 if at.date() == day else 1
        day = at.date()
        stamp = at.strftime("%Y-%m-%d %H:%M:%S")
        rows.append((rid, f"SK{day.strftime('%Y%m%d')}{seq:03d}", cid, owed / 100, METHODS[rid % len(METHODS)],
                     day.isoformat(), stamp, stamp))
        applied.append((cid, rid, sid, owed / 100, stamp))
    conn.executemany("INSERT INTO receipt (id, receipt_no, customer_id, amount, method, doc_date, doc_time, "
                     "create_user, create_time) VALUES (?, ?, ?, ?, ?, ?, ?, 'admin', ?)", rows)
    conn.executemany("INSERT INTO money_apply (side, partner_id, credit_kind, credit_id, charge_kind, charge_id, "
                     "amount, create_time) VALUES ('customer', ?, 'receipt', ?, 'sale', ?, ?, ?)", applied)
    conn.execute("COMMIT")
    conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    conn.close()
    return {"sales on credit": credit_sales, "receipts": len(rows)}


def call(d, op, *args):
    """One call of the page's binding, untimed: what the screen is to show."""
    return ok(settle(d, f"window.tallybarn.App.{op}(...{json.dumps(list(args), ensure_ascii=False)})"), op)


def partner_query(query):
    """The arguments of ListPartnersPage as the customers screen sends them for its first page."""
    return ["customer", {"keyword": "", "owing": False, "sort": ""} | query, 1, PAGE]


def page_of(d, query):
    got = call(d, "ListPartnersPage", *partner_query(query))
    return [p["name"] for p in got["rows"]], f"共 {got['total']} 条", got["rows"]


def screen_figures(d):
    """ROUNDS times: from the quiet screen, the menu click to the first page; 有欠款 ticked to its
    first page (and off again); a click on the balance header (descending) to its first page."""
    plain, owing, by_balance = (page_of(d, q) for q in QUERIES.values())
    if owing[:2] == plain[:2] or by_balance[:2] == plain[:2]:
        raise Failure("the filter or the order shows the same page as the plain screen: nothing to time")
    box, header = ".filter-owing input", ".el-table__header th.balance-cell"
    ms = {"menu": [], "owing": [], "sorted": []}
    page = DriverPage(d)
    for _ in range(ROUNDS):
        page.script(page_heap.OPEN_SCREEN, page_heap.QUIET)
        ms["menu"].append(ok(d.async_script(TIME_MENU, SCREEN), SCREEN)["ms"])
        ms["owing"].append(ok(d.async_script(TIME_LIST_CLICK, box, *owing[:2]), "有欠款")["ms"])
        ok(d.async_script(TIME_LIST_CLICK, box, *plain[:2]), "有欠款 off")
        ms["sorted"].append(ok(d.async_script(TIME_LIST_CLICK, header, *by_balance[:2]), "balance order")["ms"])
    return ms, {"menu": plain[1], "owing": owing[1], "sorted": by_balance[1]}


def statement_figures(d, rows):
    """ROUNDS times, the customers in turn: the row's 对账单 to the first page of 本年; then 上月
    (untimed) and from there 全部 to its first page, so that every customer's rows are drawn anew
    (全部 straight after 本年 would redraw the same rows for those with few). Answers ms by
    (customer, period), what each period shows, and the periods' dates."""
    today = call(d, "GetToday")
    first = datetime.date.fromisoformat(today).replace(day=1)
    last_month = (first - datetime.timedelta(days=1)).replace(day=1)
    periods = {"本年": (f"{today[:4]}-01-01", today), "上月": (last_month.isoformat(),
               (first - datetime.timedelta(days=1)).isoformat()), "全部": ("", "")}
    want = {}
    for who, p in rows.items():
        for period, (start, end) in periods.items():
            st = call(d, "GetStatement", "customer", p["id"], start, end, 1, STATEMENT_PAGE)
            if not st["rows"] and period != "上月":
                raise Failure(f"the statement of {p['name']} shows no rows for {period} ({start} to {end})")
            want[who, period] = (len(st["rows"]), f"共 {st['total']} 条", st["openingBalance"], st["closingBalance"])
        if want[who, "全部"][1] != f"共 {DOCS[who]} 条":
            raise Failure(f"{p['name']} has {want[who, '全部'][1]} documents, not {DOCS[who]}")
    ms = {(who, period): [] for who in rows for period in ("本年", "全部")}
    for _ in range(ROUNDS):
        for who, p in rows.items():
            got = d.async_script(TIME_STATEMENT, p["name"], *want[who, "本年"][:2])
            ms[who, "本年"].append(ok(got, "对账单")["ms"])
            ok(d.async_script(TIME_PERIOD, "上月", p["name"], *want[who, "上月"][:2]), "上月")
            got = d.async_script(TIME_PERIOD, "全部", p["name"], *want[who, "全部"][:2])
            ms[who, "全部"].append(ok(got, "全部")["ms"])
            ok(d.async_script(CLOSE_STATEMENT), "closing the statement")
    return ms, want, periods


def open_screen(d):
    """The customers screen afresh, by way of the quiet screen."""
    DriverPage(d).script(page_heap.OPEN_SCREEN, page_heap.QUIET)
    ok(d.async_script(TIME_MENU, SCREEN), SCREEN)


def profile_calls(f):
    """The calls behind each timed step, to be timed alone through the bridge: where its time goes."""
    calls = [(f"ListPartnersPage {key}", "ListPartnersPage", partner_query(q)) for key, q in QUERIES.items()]
    if "periods" in f:
        calls.append(("GetToday", "GetToday", []))
        for who, pid in f["ids"].items():
            for period, (start, end) in f["periods"].items():
                calls.append((f"GetStatement {DOCS[who]} documents {period} 1/{STATEMENT_PAGE}", "GetStatement",
                              ["customer", pid, start, end, 1, STATEMENT_PAGE]))
    return calls


def session(build, storage, work, customers, big, shots):
    w = Window(build, storage, work)
    try:
        d = w.d
        page_heap.login(DriverPage(d))
        f = {}
        f["screens"], f["totals"] = screen_figures(d)
        open_screen(d)
        if big:
            first = {p["id"]: p for p in page_of(d, {})[2]}
            if any(customers - i not in first for i in range(len(DOCS))):
                raise Failure("the statement's customers are not on the screen's first page")
            rows = {who: first[customers - i] for i, who in enumerate(DOCS)}
            f["statement"], f["statement_shown"], f["periods"] = statement_figures(d, rows)
            f["names"] = {k: p["name"] for k, p in rows.items()}
            f["ids"] = {k: p["id"] for k, p in rows.items()}
        f["calls"] = {label: ok(d.async_script(TIME_CALLS, CALL_RUNS, op, args), label)
                      for label, op, args in profile_calls(f)}
        if shots:
            d.screenshot(os.path.join(shots, "bench-customers.png"))
            if big:
                ok(d.async_script(TIME_STATEMENT, rows["big"]["name"], *f["statement_shown"]["big", "本年"][:2]),
                   "对账单")
                d.screenshot(os.path.join(shots, "bench-statement.png"))
        return f
    finally:
        w.close()


def report(small, large, counts):
    rows = []

    def add(goal, measured, floor, ratio, limit):
        rows.append(goal_row(goal, measured, floor, ratio, limit, "×"))

    what = {"menu": "menu click → first page", "owing": "有欠款 ticked → first page",
            "sorted": "balance header clicked (descending) → first page"}
    for key, text in what.items():
        a, b = median(small["screens"][key]), median(large["screens"][key])
        add(f"{SCREEN}: {text}, large ≤ 1.5× small", f"{b:.0f} ms ({large['totals'][key]})",
            f"{a:.0f} ms (small, {small['totals'][key]})", b / a, 1.5)
    st, shown = large["statement"], large["statement_shown"]
    periods = {"本年": "the row's 对账单 → first page (本年, as it opens)", "全部": "from 上月, 全部 → first page"}
    for period, text in periods.items():
        b = median(st["big", period])
        for floor in ("few", "page"):
            a = median(st[floor, period])
            add(f"对账单: {text}, {DOCS['big']} documents ≤ 1.5× {DOCS[floor]}",
                f"{b:.0f} ms ({shown['big', period][0]} rows, {shown['big', period][1]})",
                f"{a:.0f} ms ({shown[floor, period][0]} rows, {shown[floor, period][1]})", b / a, 1.5)

    s, lg = SHOPS["small"], SHOPS["large"]
    print_goals(f"\nMoney owed in the real window (WebKitWebDriver, Xvfb): small {s['customers']} customers, "
                f"{s['goods']} goods, {s['orders']} orders of each kind; large {lg['customers']} customers, "
                f"{lg['goods']} goods, {lg['orders']} orders of each kind; medians of {ROUNDS} rounds", rows)
    print("\neach round")
    print("| figure | small | large |")
    print("|---|---|---|")
    for key, text in what.items():
        print(f"| {SCREEN}: {text} | {' / '.join(f'{x:.0f}' for x in small['screens'][key])} ms | "
              f"{' / '.join(f'{x:.0f}' for x in large['screens'][key])} ms |")
    for period in ("本年", "全部"):
        for who, n in DOCS.items():
            print(f"| 对账单 {period}, {n} documents | | {' / '.join(f'{x:.0f}' for x in st[who, period])} ms |")
    print(f"\nwhere the time goes: each call alone through the bridge (mean of {CALL_RUNS})")
    print("| call | small | large |")
    print("|---|---|---|")
    for label, ms in large["calls"].items():
        a = f"{small['calls'][label]:.2f} ms" if label in small["calls"] else ""
        print(f"| {label} | {a} | {ms:.2f} ms |")
    dates = ", ".join(f"{k} {a or '…'} to {b or '…'}" for k, (a, b) in large["periods"].items())
    money = "; ".join(f"{size} {c['sales on credit']} of {SHOPS[size]['orders']} sales on credit, {c['receipts']} "
                      "receipts" for size, c in counts.items())
    print(f"\nconditions: {money}; walk-in sales (one in ten) and purchases paid in full; the caches built "
          f"by the program's check at its opening. The customers screen shows {PAGE} rows a page, the statement "
          f"{STATEMENT_PAGE}. "
          f"Statement customers (large): {large['names']['big']} with {DOCS['big']} documents over the "
          f"{BIG_DAYS} days before today, {large['names']['page']} with {DOCS['page']} and "
          f"{large['names']['few']} with {DOCS['few']} of the newest; {dates} (the program's clock: "
          "real time).")
    for (who, period), (n, total, opening, closing) in shown.items():
        print(f"  {large['names'][who]} {period}: {total}, first page {n} rows, "
              f"期初 {opening:.2f}, 期末 {closing:.2f}")


def main():
    args = sys.argv[1:]
    build = os.path.abspath(args[0])
    shots = None
    if "--shots" in args:
        shots = os.path.abspath(args[args.index("--shots") + 1])
        os.makedirs(shots, exist_ok=True)
    if "quick" in args:  # a tenth of the large shop, for trying the bench itself
        SHOPS["large"] = {k: max(v // 10, 30) for k, v in SHOPS["large"].items()} | {"lines_per_order": 3}
        DOCS["big"] //= 10

    def run(work):
        figures, counts = {}, {}
        for size, shop in SHOPS.items():
            big = size == "large"
            counts[size] = {}
            storage = os.path.join(work, size)
            prepare(build, storage, size, owed_shop(shop, big, counts[size]))
            figures[size] = session(build, storage, work, shop["customers"], big, shots if big else None)
            print(f"{size}: done", flush=True)
        report(figures["small"], figures["large"], counts)

    return in_work("tallybarn-owed-window-bench-", "owed window benchmark", run)


if __name__ == "__main__":
    sys.exit(main())
