#!/usr/bin/env python3
"""What the page waits for, in the real window and over the harness, beside the floor of each.

The real `tallybarn` under a private Xvfb, driven by WebKitWebDriver, on the storage that
orders_bench seeded (20 000 goods, account admin / bench-secret): the inventory listing and a
5-line sale through the real bridge (performance.now() around the page's promise), login click
to "共 20000 条" on the inventory screen, and the PSS of the program and its web process after
the listing. Then the harness: a call on a kept-alive connection beside a fresh one, and its
peak RSS after two listings of 20 000. Figures to read, not pass/fail.

Usage: window_bench.py BUILD_DIR SEEDED_STORAGE_DIR
"""
import http.client
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
from webdriver_test import (INVENTORY_SEARCH, LOGIN_PASSWORD, LOGIN_USER, Driver, Failure,  # noqa: E402
                            child_pids, free_port)

RUNS = 9
LOGINS = 3
GOODS = 20000
PASSWORD = "bench-secret"
# The lines of the sale, as orders_bench sends them: goods spread over the table.
SALE_GOODS = [17, 4001, 9002, 13003, 19904]
SALE_INPUT = {"partnerId": 7, "remark": "bench",
              "items": [{"goodsId": g, "num": 2, "price": 3.5} for g in SALE_GOODS]}
INVENTORY_SQL = (
    "SELECT g.id, g.goods_code, g.name, g.spec, g.unit, g.cost_price, g.sale_price, "
    "g.stock_num, g.warn_stock, g.category_id, COALESCE(c.name, '') AS category_name, "
    "g.status, g.remark, ROUND(g.cost_price * g.stock_num, 2) AS cost_total, "
    "ROUND(g.stock_num * g.sale_price, 2) AS sale_total "
    "FROM goods g LEFT JOIN goods_category c ON g.category_id = c.id "
    "ORDER BY g.goods_code COLLATE BINARY")

# Times `count` runs of a page promise; the answer is checked so a failing call is no figure.
TIME_CALLS = """
const [count, op, args] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  const ms = [];
  let size = 0;
  for (let i = 0; i < count; i++) {
    const t0 = performance.now();
    const r = await window.tallybarn.App[op](...args);
    ms.push(performance.now() - t0);
    size = Array.isArray(r) ? r.length : 1;
  }
  return { ms, size };
})().then((v) => done({ ok: v }), (e) => done({ err: String(e && e.message) }));
"""

# Clicks 登 录 and waits, frame by frame, for the inventory's total to show.
TIME_LOGIN = """
const [want] = arguments;
const done = arguments[arguments.length - 1];
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '登 录');
const t0 = performance.now();
button.click();
const check = () => {
  const total = document.querySelector('.el-pagination__total');
  if (total && total.textContent.includes(want)) return done({ ok: performance.now() - t0 });
  if (performance.now() - t0 > 60000) return done({ err: 'no "' + want + '" within 60 s' });
  requestAnimationFrame(check);
};
requestAnimationFrame(check);
"""


def median(values):
    return statistics.median(values)


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return -1


def comm(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def descendants(pid):
    for child in child_pids(pid):
        yield child
        yield from descendants(child)


def page_result(got, what):
    if "err" in got:
        raise Failure(f"{what}: {got['err']}")
    return got["ok"]


def start_xvfb(work):
    rd, wr = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wr), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp"], pass_fds=(wr,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(wr)
    with os.fdopen(rd) as f:
        display = f.readline().strip()
    if not display:
        raise Failure("Xvfb did not start")
    return xvfb, ":" + display


def window_figures(build, storage, work):
    """The real window: login, listing, sale, memory."""
    xvfb, display = start_xvfb(work)
    env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1", GTK_A11Y="none",
               XDG_CONFIG_HOME=storage)
    port = free_port()
    driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, cwd=work,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d = Driver(port)
    program = []
    try:
        deadline = time.monotonic() + 60
        while True:
            try:
                d.request("GET", "/status")
                break
            except Exception:
                if time.monotonic() > deadline:
                    raise Failure("WebKitWebDriver never answered")
                time.sleep(0.2)
        d.start(os.path.join(build, "tallybarn"))
        program = child_pids(driver_proc.pid)
        figures = {}

        logins = []
        for i in range(LOGINS):
            if i:
                d.async_script("const done = arguments[0]; window.tallybarn.App.Logout().then(done, done)")
                d.navigate("app://main/")
            d.wait_element(LOGIN_USER, what="the login screen")
            d.type(d.find_all(LOGIN_USER)[0], "admin")
            d.type(d.find_all(LOGIN_PASSWORD)[0], PASSWORD)
            logins.append(page_result(d.async_script(TIME_LOGIN, f"共 {GOODS} 条"), "login"))
        d.wait_element(INVENTORY_SEARCH, what="the inventory")
        figures["login"] = median(logins)

        listing = page_result(d.async_script(TIME_CALLS, RUNS, "InventoryList", [{}]), "InventoryList")
        if listing["size"] != GOODS:
            raise Failure(f"InventoryList answered {listing['size']} rows")
        figures["listing"] = median(listing["ms"])
        time.sleep(1)  # what stays after the listing, not the transient peak of one answer
        ui = program[0]
        web = [p for p in descendants(ui) if comm(p).startswith("WebKitWebProc")]
        figures["program_pss"] = pss_kib(ui) / 1024
        figures["web_pss"] = pss_kib(web[0]) / 1024 if web else float("nan")

        sale = page_result(d.async_script(TIME_CALLS, RUNS, "CreateSale", [SALE_INPUT]), "CreateSale")
        figures["sale"] = median(sale["ms"])
        return figures
    finally:
        try:
            d.quit()
        except Exception:
            pass
        for p in program + [driver_proc.pid]:
            try:
                os.kill(p, 9)
            except ProcessLookupError:
                pass
        driver_proc.wait()
        xvfb.kill()
        xvfb.wait()


def harness_figures(build, storage):
    """The harness: kept-alive against fresh connections, and its peak memory."""
    env = dict(os.environ, XDG_CONFIG_HOME=storage)
    proc = subprocess.Popen([os.path.join(build, "tallybarn-harness")], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        _, url, token = proc.stdout.readline().split()
        host, port = url.removeprefix("http://").split(":")
        headers = {"Authorization": f"Bearer {token}", "Content-Type": "application/json",
                   "Host": f"127.0.0.1:{port}"}

        def call(conn, op, args):
            conn.request("POST", f"/call/{op}", body=json.dumps(args), headers=headers)
            reply = json.loads(conn.getresponse().read())
            if "error" in reply:
                raise Failure(f"harness {op}: {reply['error']}")
            return reply["result"]

        kept = http.client.HTTPConnection(host, int(port))
        call(kept, "Login", ["admin", PASSWORD])
        for _ in range(2):
            rows = call(kept, "InventoryList", [{}])
            if len(rows) != GOODS:
                raise Failure(f"harness InventoryList answered {len(rows)} rows")
        del rows
        with open(f"/proc/{proc.pid}/status") as f:
            hwm = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
        kept_ms, fresh_ms = [], []
        for _ in range(RUNS):
            t0 = time.perf_counter()
            call(kept, "GetBootState", [])
            kept_ms.append((time.perf_counter() - t0) * 1000)
            fresh = http.client.HTTPConnection(host, int(port))
            t0 = time.perf_counter()
            call(fresh, "GetBootState", [])
            fresh_ms.append((time.perf_counter() - t0) * 1000)
            fresh.close()
        kept.close()
        return {"harness_rss": hwm / 1024, "kept": median(kept_ms), "fresh": median(fresh_ms)}
    finally:
        proc.terminate()
        proc.wait()


def floors(storage, work):
    """The same work without the program: the SELECT by sqlite3 -json, and the sale's statements
    with the log row as one bare transaction (synchronous FULL) on a copy of the file."""
    db = os.path.join(storage, "tallybarn", "tallybarn.db")
    listing = []
    for _ in range(RUNS):
        t0 = time.perf_counter()
        subprocess.run(["sqlite3", "-json", db, INVENTORY_SQL], check=True, stdout=subprocess.DEVNULL)
        listing.append((time.perf_counter() - t0) * 1000)

    copy = os.path.join(work, "floor.db")
    shutil.copy(db, copy)
    conn = sqlite3.connect(copy, isolation_level=None)
    conn.execute("PRAGMA journal_mode = WAL")
    conn.execute("PRAGMA synchronous = FULL")
    conn.execute("PRAGMA foreign_keys = 1")
    sale = []
    for _ in range(RUNS):
        t0 = time.perf_counter()
        conn.execute("BEGIN IMMEDIATE")
        for g in SALE_GOODS:
            conn.execute("SELECT name, stock_num, status FROM goods WHERE id = ?", (g,)).fetchall()
        conn.execute("SELECT order_no FROM sale_order WHERE order_no LIKE 'CK20240601%' ORDER BY "
                     "LENGTH(order_no) DESC, order_no COLLATE BINARY DESC LIMIT 1").fetchall()
        cur = conn.execute(
            "INSERT INTO sale_order (order_no, customer_id, total_money, remark, create_user, "
            "create_time) SELECT 'CK20240601' || printf('%03d', COALESCE(MAX(CAST(substr(order_no, "
            "11) AS INTEGER)), 0) + 1), 7, 35, 'bench', 'admin', '2024-06-01 10:00:00' FROM "
            "sale_order WHERE order_no LIKE 'CK20240601%'")
        order = cur.lastrowid
        for g in SALE_GOODS:
            conn.execute("INSERT INTO sale_order_item (order_id, goods_id, num, sale_price, subtotal) "
                         "VALUES (?, ?, 2, 3.5, 7)", (order, g))
            conn.execute("UPDATE goods SET stock_num = stock_num + -2 WHERE id = ?", (g,))
        conn.execute("SELECT name FROM customer WHERE id = 7").fetchall()
        conn.execute("INSERT INTO sys_log (operator, op_type, target, detail, result, create_time) "
                     "VALUES ('admin', '销售', 'CK', '新增销售单 5 个商品，合计 ¥35', '成功', "
                     "'2024-06-01 10:00:00')")
        conn.execute("COMMIT")
        sale.append((time.perf_counter() - t0) * 1000)
    conn.close()
    return {"listing": median(listing), "sale": median(sale)}


def main():
    build, seeded = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="tallybarn-window-bench-")
    try:
        # Each part on its own copy, so the sales of one never change what another reads.
        def copy(name):
            target = os.path.join(work, name)
            shutil.copytree(seeded, target)
            return target

        floor = floors(copy("floor"), work)
        win = window_figures(build, copy("window"), work)
        har = harness_figures(build, copy("harness"))
    except Failure as e:
        print(f"window benchmark: FAILED: {e}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"\nTallyBarn as the page sees it: {GOODS} goods, real window (WebKitWebDriver, Xvfb) and "
          f"harness; median of {RUNS} runs ({LOGINS} logins)")
    print(f"{'what':<44} {'now':>12} {'floor':>12} {'ratio':>7}  goal")
    rows = [
        ("InventoryList through the real bridge", f"{win['listing']:.1f} ms", f"{floor['listing']:.1f} ms",
         win["listing"] / floor["listing"], "<= 1.3x sqlite3 -json"),
        ("CreateSale, 5 lines, through the real bridge", f"{win['sale']:.2f} ms", f"{floor['sale']:.2f} ms",
         win["sale"] / floor["sale"], "<= 1.5x bare transaction"),
        ("login click to \"共 20000 条\"", f"{win['login']:.0f} ms", "", None, "<= 500 ms"),
        ("web process after the listing (PSS)", f"{win['web_pss']:.0f} MiB", "", None, "<= 200 MiB"),
        ("program process after the listing (PSS)", f"{win['program_pss']:.0f} MiB", "", None, "<= 100 MiB"),
        ("harness after two listings (peak RSS)", f"{har['harness_rss']:.0f} MiB", "", None, "<= 100 MiB"),
        ("harness call on a kept-alive connection", f"{har['kept']:.2f} ms", f"{har['fresh']:.2f} ms",
         har["kept"] / har["fresh"], "as a fresh connection"),
    ]
    for what, now, fl, ratio, goal in rows:
        print(f"{what:<44} {now:>12} {fl:>12} {'' if ratio is None else f'{ratio:.2f}':>7}  {goal}")
    print("floors: sqlite3 -json of the same SELECT (process start included); the sale's statements "
          "and its log row as one transaction, synchronous FULL; a call on a new connection")
    return 0


if __name__ == "__main__":
    sys.exit(main())
