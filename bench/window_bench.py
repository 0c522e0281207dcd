#!/usr/bin/env python3
"""What the user waits for in the real window, at a small and a large shop, beside each floor.

Two storage folders are made by the program itself (the harness creates the schema and the
account admin / bench-secret) and then seeded straight into the file by seed_shop.py:
small (2 000 goods, 1 000 orders of each kind, 1 000 log rows) and large (200 000 goods,
100 000 orders of each kind with 3 lines each, 100 000 log rows). A second start of the harness
makes the day's automatic backup, so the window's own start does not.

The real `tallybarn` under a private Xvfb, driven by WebKitWebDriver, at each size: login click to
the inventory on screen, and each list screen's first page on screen after its menu click, timed
in the page up to the painted frame; the stock count's sheet from 开始盘点 over all goods to its
first page on screen; the goods picker from a typed fragment to its options.
At the large size also: a keyword search on the goods screen beside sqlite3 running the screen's
queries, the PSS of the program and its web process after every screen, a 5-line sale through the
real bridge beside one bare transaction of its statements, the goods export's peak memory beside
the program's idle figure, and an import of 20 000 rows beside the same statements in one
transaction (the file dialogs answered with xdotool, as a user would). Figures, not pass/fail.

The memory at the large shop also on a fresh start of its own: the web process's, the program's
and MiniBrowser's USS (Private_Clean + Private_Dirty), read side by side once settled after the
menu tour, after the list work and after the business report; and what the page's heap keeps,
from bench/page_heap.py on the test build tallybarn-inspect.

Usage: window_bench.py BUILD_DIR [quick | memory]
"""
import datetime
import http.client
import json
import os
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
import webdriver_test  # noqa: E402
from webdriver_test import (INVENTORY_SEARCH, LOGIN_PASSWORD, LOGIN_USER, Driver, Failure,  # noqa: E402
                            answer_save_dialog, child_pids, free_port)
from seed_shop import seed  # noqa: E402

# An import that commits row by row takes tens of seconds on disk; the driver's client outwaits it.
webdriver_test.REQUEST_TIMEOUT = 600
PASSWORD = "bench-secret"
SIZES = {
    "small": dict(goods=2000, orders=1000, lines_per_order=3, logs=1000, suppliers=30, customers=100),
    "large": dict(goods=200000, orders=100000, lines_per_order=3, logs=100000, suppliers=300, customers=1000),
}
LOGINS = 3
ROUNDS = 7
RUNS = 9
SALES = 20
SALE_TURNS = 3
IMPORT_ROWS = 20000
KEYWORD = "可乐"
# Typed into the goods picker, a new one each round so that each is a search of its own: code
# prefixes (100 goods each at either size) and brand + product names (2 goods at the small size,
# 200 at the large), none of them among the options the picker opens with.
PICKER_FRAGMENTS = {"code prefix": ["SP0011", "SP0012", "SP0013", "SP0014", "SP0015"],
                    "name": ["伊利牛奶", "蒙牛酸奶", "旺旺饼干", "乐事薯片", "海天酱油"]}
# In the order they are visited: the first leaves the inventory that the login showed.
LIST_SCREENS = ["商品档案", "采购入库", "销售出库", "操作日志", "库存查询"]
COUNT_PAGE = 50  # the count sheet's rows a page
OTHER_SCREENS = ["供应商管理", "客户管理", "账号管理", "系统设置", "关于"]
GOODS_FROM = "FROM goods g LEFT JOIN goods_category c ON g.category_id = c.id WHERE 1=1"
GOODS_COLUMNS = ("g.id, g.goods_code, g.name, g.spec, g.unit, g.cost_price, g.sale_price, g.stock_num, "
                 "g.warn_stock, g.category_id, COALESCE(c.name, ''), g.status, g.remark")
KEYWORD_WHERE = f" AND (g.goods_code LIKE '%{KEYWORD}%' OR g.name LIKE '%{KEYWORD}%' OR g.spec LIKE '%{KEYWORD}%')"

# Shared by the scripts below: waits frame by frame until `ready()` answers a value.
FRAMES = """
const done = arguments[arguments.length - 1];
const untilPainted = (t0, ready, what) => {
  const check = () => {
    let v;
    try { v = ready(); } catch (e) { return done({ err: String(e) }); }
    if (v) return done({ ok: { ms: performance.now() - t0, value: v } });
    if (performance.now() - t0 > 120000) return done({ err: 'no ' + what + ' within 120 s' });
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
};
// The screen titled `title` with its list's first page: rows, a non-zero total, no spinner.
const listShown = (title, want) => () => {
  const head = document.querySelector('.pagehead');
  const total = document.querySelector('.el-pagination__total');
  const rows = document.querySelectorAll('.el-table__body tr.el-table__row').length;
  // A spinner fading out lies over rows already in place: only one still showing counts.
  const busy = [...document.querySelectorAll('.el-loading-mask')].some(
    (m) => m.offsetParent && !m.className.includes('leave'));
  if (!head || !head.textContent.startsWith(title) || !total || !rows || busy) return null;
  const text = total.textContent.trim();
  return (want ? text.includes(want) : /共 [1-9]/.test(text)) ? text : null;
};
"""

TIME_LOGIN = FRAMES + """
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '登 录');
const t0 = performance.now();
button.click();
untilPainted(t0, listShown('库存查询', arguments[0]), 'inventory after login');
"""

TIME_MENU = FRAMES + """
const [title] = arguments;
const item = [...document.querySelectorAll('.menu-item')].find((a) => a.textContent.trim() === title);
const t0 = performance.now();
item.click();
untilPainted(t0, listShown(title, null), title);
"""

# Types the keyword into the goods screen's search box, then times the 查询 click.
TIME_SEARCH = FRAMES + """
const [keyword, want] = arguments;
const input = document.querySelector('input[placeholder="商品名称 / 编码搜索"]');
input.value = keyword;
input.dispatchEvent(new Event('input', { bubbles: true }));
const button = [...document.querySelectorAll('.toolbar button, button')].find((b) => b.textContent.trim() === '查询');
const t0 = performance.now();
button.click();
untilPainted(t0, listShown('商品档案', want), 'the search result ' + want);
"""

# Times the order screen's add button to the dialog with its first line's picker on screen.
TIME_DIALOG = FRAMES + """
const [label] = arguments;
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
const t0 = performance.now();
button.click();
untilPainted(t0, () => {
  const picker = document.querySelector('.el-dialog [data-line="0"] .el-select__wrapper');
  return picker && picker.offsetParent ? 1 : 0;
}, 'the order dialog');
"""

# Opens line 0's goods picker and times the typed fragment to the options that match it.
TIME_PICKER = FRAMES + """
const [fragment] = arguments;
const visible = () => [...document.querySelectorAll('.el-select-dropdown__item')].filter((e) => e.offsetParent);
document.querySelector('[data-line="0"] .el-select__wrapper').click();
setTimeout(() => {
  const input = document.querySelector('[data-line="0"] input');
  const t0 = performance.now();
  input.value = fragment;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  untilPainted(t0, () => {
    const shown = visible();
    return shown.length && shown.every((e) => e.textContent.includes(fragment)) ? shown.length : 0;
  }, 'options for ' + fragment);
}, 300);
"""

# Times `count` calls of a page promise one after the other; answers the mean (the page's clock
# ticks in whole milliseconds, too coarse for one call).
TIME_CALLS = """
const [count, op, args] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  const t0 = performance.now();
  for (let i = 0; i < count; i++) await window.tallybarn.App[op](...args);
  return (performance.now() - t0) / count;
})().then((v) => done({ ok: v }), (e) => done({ err: String(e && e.message) }));
"""

# Times `count` calls of each listed operation the binding has; answers op -> [median ms, bytes].
TIME_OPS = """
const [count, calls] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  const out = [];
  for (const [label, op, args] of calls) {
    if (typeof window.tallybarn.App[op] !== 'function') continue;
    const ms = [];
    let bytes = 0;
    for (let i = 0; i < count; i++) {
      const t0 = performance.now();
      const r = await window.tallybarn.App[op](...args);
      ms.push(performance.now() - t0);
      if (!i) bytes = JSON.stringify(r).length;
    }
    ms.sort((a, b) => a - b);
    out.push([label, ms[Math.floor(count / 2)], bytes]);
  }
  return out;
})().then((v) => done({ ok: v }), (e) => done({ err: String(e && e.message) }));
"""

# Times 开始盘点 (all goods) to the count sheet's first page on screen: its rows, the scope's total
# in the label, no spinner.
TIME_COUNT = FRAMES + """
const [rows] = arguments;
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '开始盘点');
const t0 = performance.now();
button.click();
untilPainted(t0, () => {
  const label = document.querySelector('.scope-label');
  const shown = document.querySelectorAll('.count-sheet .el-table__body tr.el-table__row').length;
  const busy = [...document.querySelectorAll('.el-loading-mask')].some(
    (m) => m.offsetParent && !m.className.includes('leave'));
  const text = label ? label.textContent.trim() : '';
  return /共 [1-9]/.test(text) && shown === rows && !busy ? text : null;
}, 'the count sheet');
"""

# When the login screen drew, on the page's own clock (from the start of its load).
FIRST_SCREEN = """
const paint = performance.getEntriesByName('first-contentful-paint')[0];
return { paint: paint ? paint.startTime : null };
"""

# A call whose answer and wall-clock end (Date.now, comparable with the bench's own clock) count.
CALL_ENDED_AT = """
const [op] = arguments;
const done = arguments[arguments.length - 1];
window.tallybarn.App[op]().then((v) => done({ ok: { value: v, end: Date.now() } }),
                                (e) => done({ err: String(e && e.message) }));
"""


# The calls behind each screen, timed alone through the bridge: where a screen's time goes.
PROFILE_CALLS = [
    ("InventoryPage {} 1/20", "InventoryPage", [{}, 1, 20]),
    ("ListGoodsPage {} 1/20", "ListGoodsPage", [{}, 1, 20]),
    (f"ListGoodsPage keyword {KEYWORD} 1/20", "ListGoodsPage", [{"keyword": KEYWORD}, 1, 20]),
    ("ListCategories", "ListCategories", []),
    ("ListPurchasesPage {} 1/20", "ListPurchasesPage", [{}, 1, 20]),
    ("ListSalesPage {} 1/20", "ListSalesPage", [{}, 1, 20]),
    ("ListPartners supplier", "ListPartners", ["supplier", ""]),
    ("ListPartners customer", "ListPartners", ["customer", ""]),
    ("ListLogsPage {} 1/20", "ListLogsPage", [{}, 1, 20]),
    ("LogTypes", "LogTypes", []),
    (f"CountSheetPage all 1/{COUNT_PAGE}", "CountSheetPage", [{"mode": "all", "categoryId": 0, "goodsIds": []}, 1,
                                                              COUNT_PAGE]),
] + [(f"SearchGoods {f[0]} 50", "SearchGoods", [f[0], 50]) for f in PICKER_FRAGMENTS.values()]


def median(values):
    return statistics.median(values)


def proc_field(pid, name, where="status"):
    with open(f"/proc/{pid}/{where}") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1]) / 1024
    return float("nan")


def uss(pid):
    """Private_Clean + Private_Dirty, in MiB: what the process holds alone. Unlike PSS it does not
    move with what other programs map of the same libraries."""
    return proc_field(pid, "Private_Clean", "smaps_rollup") + proc_field(pid, "Private_Dirty", "smaps_rollup")


def comm(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def descendants(pid):
    for child in child_pids(pid):
        yield child
        yield from descendants(child)


def ok(got, what):
    if "err" in got:
        raise Failure(f"{what}: {got['err']}")
    return got["ok"]


def start_xvfb():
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


class Harness:
    """The loopback harness on a storage folder, for the set-up the page would otherwise do."""

    def __init__(self, build, storage):
        self.proc = subprocess.Popen([os.path.join(build, "tallybarn-harness")],
                                     env=dict(os.environ, XDG_CONFIG_HOME=storage),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        _, url, self.token = self.proc.stdout.readline().split()
        host, port = url.removeprefix("http://").split(":")
        self.address = (host, int(port))
        self.conn = http.client.HTTPConnection(*self.address, timeout=120)

    def post(self, path, body):
        """On the kept-alive connection; a new one when the server has closed it while idle."""
        headers = {"Authorization": f"Bearer {self.token}", "Content-Type": "application/json"}
        try:
            self.conn.request("POST", path, body=body, headers=headers)
            return self.conn.getresponse().read()
        except (ConnectionError, http.client.HTTPException):
            self.conn.close()
            self.conn = http.client.HTTPConnection(*self.address, timeout=120)
            self.conn.request("POST", path, body=body, headers=headers)
            return self.conn.getresponse().read()

    def call(self, op, *args):
        """One call; answers its result."""
        reply = json.loads(self.post(f"/call/{op}", json.dumps(list(args))))
        if "error" in reply:
            raise Failure(f"harness {op}: {reply['error']}")
        return reply.get("result")

    def queue_dialog(self, answer):
        self.post("/dialog", json.dumps({"answer": answer}))

    def stop(self):
        self.conn.close()
        self.proc.terminate()
        self.proc.wait()


def prepare(build, storage, size, shop=None):
    """Schema and account by the program, the shop by seed_shop (or by `shop`, called with the
    file and today's date, answering its counts), then the day's backup."""
    h = Harness(build, storage)
    h.call("CreateAdmin", "admin", PASSWORD)
    h.stop()
    db = os.path.join(storage, "tallybarn", "tallybarn.db")
    t0 = time.perf_counter()
    if shop is None:
        counts = seed(db, today=datetime.date.today(), **SIZES[size])
    else:
        counts = shop(db, datetime.date.today())
    seeded = time.perf_counter() - t0
    h = Harness(build, storage)
    backup = os.path.join(storage, "tallybarn", "backups",
                          f"tallybarn-{datetime.date.today().strftime('%Y%m%d')}.db")
    deadline = time.monotonic() + 300
    while not os.path.exists(backup) and time.monotonic() < deadline:
        time.sleep(0.1)
    h.stop()
    os.sync()  # the seeding's and the backup's write-back, before anything is timed
    print(f"{size}: seeded {counts} in {seeded:.1f} s ({os.path.getsize(db) / 2**20:.0f} MiB)", flush=True)
    return db


class Window:
    """The real program under WebKitWebDriver on a private X display."""

    def __init__(self, build, storage, work, binary="tallybarn", env=None):
        self.xvfb, display = start_xvfb()
        os.environ["DISPLAY"] = display  # for xdotool, which answers the file dialogs
        self.env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                        GTK_A11Y="none", XDG_CONFIG_HOME=storage, **(env or {}))
        port = free_port()
        # The save dialogs start in the program's working folder: the exports land in `work`.
        self.driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=self.env, cwd=work,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.d = Driver(port)
        self.program = []
        deadline = time.monotonic() + 60
        while True:
            try:
                self.d.request("GET", "/status")
                break
            except Exception:
                if time.monotonic() > deadline:
                    raise Failure("WebKitWebDriver never answered")
                time.sleep(0.2)
        self.d.start(os.path.join(build, binary))
        self.d.s("POST", "/timeouts", {"script": 600000})
        self.program = child_pids(self.driver_proc.pid)

    def web_pid(self):
        web = [p for p in descendants(self.program[0]) if comm(p).startswith("WebKitWebProc")]
        return web[0] if web else None

    def close(self):
        try:
            self.d.quit()
        except Exception:
            pass
        for p in self.program + [self.driver_proc.pid]:
            try:
                os.kill(p, 9)
            except ProcessLookupError:
                pass
        self.driver_proc.wait()
        self.xvfb.kill()
        self.xvfb.wait()


MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


class MiniBrowser:
    """WebKit's own browser on a blank page, on a display of its own: what WebKit costs before any
    page of ours."""

    def __init__(self):
        self.xvfb, display = start_xvfb()
        env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1", GTK_A11Y="none")
        self.home = tempfile.mkdtemp(prefix="tallybarn-minibrowser-")
        env["XDG_DATA_HOME"] = env["XDG_CACHE_HOME"] = env["XDG_CONFIG_HOME"] = self.home
        self.browser = subprocess.Popen([MINIBROWSER, "about:blank"], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def web_pid(self):
        web = [p for p in descendants(self.browser.pid) if comm(p).startswith("WebKitWebProc")]
        if not web:
            raise Failure("MiniBrowser shows no web process")
        return web[0]

    def pss(self):
        return proc_field(self.web_pid(), "Pss", "smaps_rollup")

    def uss(self):
        return uss(self.web_pid())

    def close(self):
        self.browser.kill()
        self.browser.wait()
        self.xvfb.kill()
        self.xvfb.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def minibrowser_floor():
    """MiniBrowser alone: the median of three looks, 6 to 10 s after its start."""
    mb = MiniBrowser()
    try:
        time.sleep(6)
        looks = []
        for _ in range(3):
            looks.append(mb.pss())
            time.sleep(2)
        return median(looks)
    finally:
        mb.close()


# After the last screen: WebKit's memory watch looks every 5 s, and what it frees of a screen left
# (1 000 customers' rows) reaches the system a few seconds later. The reading is the median of
# looks once a second from 10 to 20 s, a user's pause on a screen.
SETTLE_FROM, SETTLE_TO = 10, 20


def settled_memory(web, mb):
    """Our web process and MiniBrowser's, looked at side by side after the last screen. Side by side
    because a library's pages count in PSS split among every process that maps them: other WebKit
    programs on the machine lower both figures alike, so the two are only comparable taken
    together. Answers (ours at 5 s, ours settled, MiniBrowser settled)."""
    t0 = time.monotonic()
    time.sleep(5)
    at5 = proc_field(web, "Pss", "smaps_rollup")
    ours, blank = [], []
    while time.monotonic() - t0 < SETTLE_FROM:
        time.sleep(0.2)
    while time.monotonic() - t0 <= SETTLE_TO:
        ours.append(proc_field(web, "Pss", "smaps_rollup"))
        blank.append(mb.pss())
        time.sleep(1)
    return at5, median(ours), median(blank)


def settled_uss(pids, mb):
    """The USS of each of `pids` (name -> pid) and of MiniBrowser's web process, read together
    once a second from SETTLE_FROM to SETTLE_TO s after the last step; the medians by name."""
    t0 = time.monotonic()
    looks = {name: [] for name in list(pids) + ["minibrowser"]}
    while time.monotonic() - t0 < SETTLE_FROM:
        time.sleep(0.2)
    while time.monotonic() - t0 <= SETTLE_TO:
        for name, pid in pids.items():
            looks[name].append(uss(pid))
        looks["minibrowser"].append(mb.uss())
        time.sleep(1)
    return {name: median(v) for name, v in looks.items()}


class DriverPage:
    """The page through WebDriver, as page_heap's tours drive it through the inspector."""

    def __init__(self, d):
        self.d = d

    def script(self, source, *args):
        return ok(self.d.async_script(source, *args), source.strip().splitlines()[-1][:60])

    def value(self, expression):
        return self.d.script(f"return ({expression})")


def memory_session(build, storage, work, db, goods):
    """A fresh start: the menu tour (every screen twice), then the list work (each list screen
    three times, seven keyword searches, the sale dialog's goods picker three times), then the
    business report; after each, the web process's, the program's and MiniBrowser's USS read side
    by side once settled, and the program's PSS."""
    import page_heap  # it imports this file

    w = Window(build, storage, work)
    mb = MiniBrowser()  # started now, so that it has settled by the first reading
    try:
        page = DriverPage(w.d)
        w.d.wait_element(LOGIN_USER, what="the login screen")
        page_heap.login(page)
        pids = {"web": w.web_pid(), "program": w.program[0]}
        got = {}

        def reading(step):
            got[step] = settled_uss(pids, mb) | {"program_pss": proc_field(w.program[0], "Pss", "smaps_rollup")}
            m = got[step]
            print(f"memory after {step}: USS web {m['web']:.0f} MiB (MiniBrowser {m['minibrowser']:.0f}, above it "
                  f"{m['web'] - m['minibrowser']:.0f}), program {m['program']:.0f} MiB (PSS {m['program_pss']:.0f})",
                  flush=True)

        page_heap.menu_tour(page)
        reading("the menu tour")
        page_heap.list_work(page, goods, page_heap.keyword_matches(db))
        page.script(page_heap.OPEN_SCREEN, page_heap.QUIET)
        reading("the list work")
        page.script(page_heap.OPEN_SCREEN, "经营报表")
        time.sleep(3)  # the month's report on screen
        reading("the report")
        return got
    finally:
        mb.close()
        w.close()


def retainer_lines(build, storage, db, goods, steps=("the menu tour", "leaving for"), top=5):
    """page_heap's looks after the two tours (tallybarn-inspect, the same shop): the heading lines,
    the top constructors and the top retainers of each."""
    import page_heap

    looks = page_heap.run(build, storage, db, goods, top=top, quiet=True)
    out = []
    for step, lines in looks.items():
        if any(step.startswith(s) for s in steps):
            out += [lines[0].strip()] + lines[1:5 + 2 * top]
    return out


def chunk_graph(dist, names):
    """The chunks `names` and every chunk they import statically, as built (file names under
    assets/): what must load before the first of them runs."""
    seen, todo = set(), list(names)
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        with open(os.path.join(dist, "assets", name), encoding="utf-8") as f:
            text = f.read()
        todo += re.findall(r'(?:from|import)\s*"\./([\w.-]+\.js)"', text)
    return seen


def bundle_figures(d, dist):
    """The entry script's size; the scripts and styles the login screen loads to draw (the
    entry's chunks, the style sheet, the login screen's chunks); and those with the main frame
    and the inventory, which the login screen fetches behind it. Bytes before compression."""
    with open(os.path.join(dist, "index.html")) as f:
        html = f.read()
    entry = html.split('<script type="module" crossorigin src="/assets/')[1].split('"')[0]
    sheets = [p.split('"')[0] for p in html.split('<link rel="stylesheet" crossorigin href="/assets/')[1:]]
    chunks = os.listdir(os.path.join(dist, "assets"))

    def named(screen):
        return [c for c in chunks if re.fullmatch(screen + r"-[\w-]+\.js", c)]

    def size(names):
        return sum(os.path.getsize(os.path.join(dist, "assets", n)) for n in names)

    first = chunk_graph(dist, [entry] + named("Login")) | set(sheets)
    behind = first | chunk_graph(dist, named("AppLayout") + named("Inventory"))
    paint = d.script(FIRST_SCREEN)["paint"]
    return {"entry": size([entry]), "first": size(first), "loaded": size(behind), "paint": paint}


def login_figures(d, goods):
    ms = []
    for i in range(LOGINS):
        if i:
            d.async_script("const done = arguments[0]; window.tallybarn.App.Logout().then(done, done)")
            d.navigate("app://main/")
        d.wait_element(LOGIN_USER, what="the login screen")
        d.type(d.find_all(LOGIN_USER)[0], "admin")
        d.type(d.find_all(LOGIN_PASSWORD)[0], PASSWORD)
        ms.append(ok(d.async_script(TIME_LOGIN, f"共 {goods} 条"), "login")["ms"])
    d.wait_element(INVENTORY_SEARCH, what="the inventory")
    return median(ms)


def screen_figures(d):
    """Each list screen's first page after its menu click, ROUNDS times in turn."""
    ms = {title: [] for title in LIST_SCREENS}
    totals = {}
    for _ in range(ROUNDS):
        for title in LIST_SCREENS:
            got = ok(d.async_script(TIME_MENU, title), title)
            ms[title].append(got["ms"])
            totals[title] = got["value"]
    return {title: median(v) for title, v in ms.items()}, totals, ms


def count_figures(d):
    """The count sheet's first page after 开始盘点 over all goods, ROUNDS times, each from the
    count list's 新建盘点 (no figure is entered, so leaving the sheet asks nothing)."""
    ms = []
    for _ in range(ROUNDS):
        d.script("""const t = arguments[0];
            [...document.querySelectorAll('.menu-item')].find((a) => a.textContent.trim() === t).click();
            return null""", "库存盘点")
        d.click(d.wait_element(xpath="//button[normalize-space(.)='+ 新建盘点']", what="the count list"))
        d.wait_element(xpath="//button[normalize-space(.)='开始盘点']", what="the count's scope")
        time.sleep(0.3)  # the scope card's categories, read on mount, are not part of the sheet
        got = ok(d.async_script(TIME_COUNT, COUNT_PAGE), "the count sheet")
        ms.append(got["ms"])
    return median(ms), got["value"], ms


def open_order_dialog(d):
    """Answers the milliseconds from the add button to the dialog on screen."""
    ok(d.async_script(TIME_MENU, "销售出库"), "the sale screen")
    ms = ok(d.async_script(TIME_DIALOG, "+ 新增出库单"), "the order dialog")["ms"]
    time.sleep(0.5)
    return ms


def picker_figures(d):
    figures = {"dialog": open_order_dialog(d)}
    for kind, fragments in PICKER_FRAGMENTS.items():
        ms = []
        for fragment in fragments:
            ms.append(ok(d.async_script(TIME_PICKER, fragment), f"picker {fragment}")["ms"])
            d.script("document.querySelector('.el-dialog__title').click(); return null")
            time.sleep(0.3)
        figures[kind] = median(ms)
    d.script("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return null")
    for button in d.find_xpath("//div[contains(@class,'el-dialog')]//button[normalize-space(.)='取消']"):
        try:
            d.click(button)
        except Failure:
            pass
    time.sleep(0.5)
    return figures


def search_figures(d, db, goods):
    kw_count = sqlite3.connect(db).execute(f"SELECT COUNT(*) {GOODS_FROM}{KEYWORD_WHERE}").fetchone()[0]
    ok(d.async_script(TIME_MENU, "商品档案"), "goods screen")
    ms = []
    for _ in range(ROUNDS):
        ms.append(ok(d.async_script(TIME_SEARCH, KEYWORD, f"共 {kw_count} 条"), "keyword search")["ms"])
        ok(d.async_script(TIME_SEARCH, "", f"共 {goods} 条"), "search reset")
    return median(ms), kw_count


def visit_every_screen(d):
    for title in OTHER_SCREENS + LIST_SCREENS:
        d.script("""const t = arguments[0];
            [...document.querySelectorAll('.menu-item')].find((a) => a.textContent.trim() === t).click();
            return null""", title)
        d.wait_element(xpath=f"//div[contains(@class,'pagehead')][starts-with(normalize-space(.), '{title}')]",
                       what=title)
        time.sleep(0.5)


def sale_input(db, goods, stock=400):
    """Five lines on enabled goods with stock to spare, spread over the table."""
    conn = sqlite3.connect(db)
    ids = []
    for start in (17, goods // 5, goods // 2, goods * 3 // 4, goods - 100):
        ids.append(conn.execute("SELECT id FROM goods WHERE id >= ? AND status = 1 AND stock_num >= ? "
                                "ORDER BY id LIMIT 1", (start, stock)).fetchone()[0])
    conn.close()
    return {"partnerId": 7, "remark": "bench", "items": [{"goodsId": g, "num": 2, "price": 3.5} for g in ids]}


def export_figures(w, work):
    """Idle RSS of the program, then its peak over one export of every goods record."""
    d, pid = w.d, w.program[0]
    time.sleep(2)
    idle = proc_field(pid, "VmRSS")
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")  # resets VmHWM to the current RSS
    errors = []
    typist = threading.Thread(target=answer_save_dialog, args=("导出商品档案", "goods-export", errors))
    typist.start()
    t0 = time.time()
    got = ok(d.async_script(CALL_ENDED_AT, "ExportGoodsCSV"), "ExportGoodsCSV")
    typist.join()
    if errors:
        raise Failure(f"export dialog: {errors}")
    peak = proc_field(pid, "VmHWM")
    path = got["value"]
    if path != os.path.join(work, "goods-export.csv"):
        raise Failure(f"ExportGoodsCSV answered {path!r}")
    with open(path, "rb") as f:
        rows = sum(1 for _ in f) - 1
    return {"idle": idle, "peak": peak, "rows": rows, "wall": (got["end"] / 1000 - t0)}


def import_csv(work, categories, prefix="IM"):
    """A file of IMPORT_ROWS new goods whose codes begin with `prefix`."""
    path = os.path.join(work, f"import-{prefix}.csv")
    with open(path, "w", encoding="utf-8") as f:
        f.write("商品编码,商品名称,规格,单位,成本价,售价,预警库存,分类,备注\n")
        for i in range(1, IMPORT_ROWS + 1):
            f.write(f"{prefix}{i:06d},导入商品 {i},500ml,瓶,{1 + i % 50}.5,{3 + i % 50},0,{categories[i % len(categories)]},\n")
    return path


def answer_open_dialog(title, path, pressed, errors):
    """Types `path` into the GTK open dialog titled `title`; notes when Return was pressed."""
    try:
        found = subprocess.run(["xdotool", "search", "--sync", "--limit", "1", "--onlyvisible", "--name",
                                f"^{title}$"], capture_output=True, text=True, timeout=120)
        wid = found.stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", wid], timeout=30)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "--window", wid, "--clearmodifiers", "ctrl+l"], timeout=30)
        time.sleep(0.3)
        subprocess.run(["xdotool", "type", "--window", wid, "--delay", "20", path], timeout=60)
        time.sleep(0.5)
        pressed.append(time.time())
        subprocess.run(["xdotool", "key", "--window", wid, "Return"], timeout=30)
    except Exception as e:  # reported by the caller, who waits for the dialog's answer
        errors.append(f"{title}: {e!r}")


def import_figures(d, path):
    """The import from the core's reading of the file (its access time: the file was just written,
    so relatime records the first read) to the page's answer; and from Return in the open dialog.
    Wall clock on both sides."""
    written = os.stat(path).st_atime
    pressed, errors = [], []
    typist = threading.Thread(target=answer_open_dialog, args=("导入商品档案", path, pressed, errors))
    typist.start()
    got = ok(d.async_script(CALL_ENDED_AT, "ImportGoodsCSV"), "ImportGoodsCSV")
    typist.join()
    if errors or not pressed:
        raise Failure(f"import dialog: {errors}")
    result = got["value"]
    if result.get("success") != IMPORT_ROWS:
        raise Failure(f"import answered {json.dumps(result, ensure_ascii=False)[:300]}")
    read = os.stat(path).st_atime
    if read == written:
        raise Failure("the import's file shows no access time (mounted noatime?)")
    return {"work": (got["end"] / 1000 - read) * 1000, "from_return": (got["end"] / 1000 - pressed[0]) * 1000}


def window_session(build, storage, work, size, db):
    goods = SIZES[size]["goods"]
    w = Window(build, storage, work)
    try:
        d = w.d
        d.wait_element(LOGIN_USER, what="the login screen")
        time.sleep(2)
        web = w.web_pid()
        f = {"web_pss_login": proc_field(web, "Pss", "smaps_rollup") if web else float("nan")}
        f["bundle"] = bundle_figures(d, DIST)
        f["login"] = login_figures(d, goods)
        f["screens"], f["totals"], f["rounds"] = screen_figures(d)
        f["count"], f["count_total"], f["count_rounds"] = count_figures(d)
        print(f"{size}: login and screens done", flush=True)
        f["picker"] = picker_figures(d)
        f["calls"] = ok(d.async_script(TIME_OPS, 3, PROFILE_CALLS), "profile")
        f["search"], f["search_rows"] = search_figures(d, db, goods)
        mb = MiniBrowser()  # started now, so that it has settled by the reading
        try:
            visit_every_screen(d)
            web = w.web_pid()
            f["web_pss_5s"], f["web_pss"], f["minibrowser"] = settled_memory(web, mb)
        finally:
            mb.close()
        f["program_pss"] = proc_field(w.program[0], "Pss", "smaps_rollup")
        # What the web process's memory is: its own heap (JavaScript, layout, images), mapped
        # files (WebKit's libraries, the page's code), shared memory (painted tiles for the UI).
        f["web_parts"] = {k: proc_field(web, k, "smaps_rollup") if web else float("nan")
                          for k in ("Pss_Anon", "Pss_File", "Pss_Shmem")}
        if size != "large":
            return f
        print(f"{size}: search, picker and memory done", flush=True)
        f["rtt_before"] = ok(d.async_script(TIME_CALLS, 100, "CurrentUser", []), "CurrentUser")
        f["sale"], f["sale_floor"], f["sale_unprepared"] = sale_figures(d, db, work, goods)
        f["rtt"] = ok(d.async_script(TIME_CALLS, 100, "CurrentUser", []), "CurrentUser")
        f["export"] = export_figures(w, work)
        print(f"{size}: sale and export done", flush=True)
        categories = [r[0] for r in sqlite3.connect(db).execute("SELECT name FROM goods_category")]
        # Twice, new codes each time; the better of the two, as for its floor (another program's
        # disk traffic only ever adds).
        runs = [import_figures(d, import_csv(work, categories, prefix)) for prefix in ("IM", "IN")]
        f["import"] = min(runs, key=lambda r: r["work"])
        return f
    finally:
        w.close()


def harness_figures(build, storage, work, db):
    """The sale and the import over the loopback harness (the same core, no window, the dialog
    answered at once): what the core itself costs."""
    sale = sale_input(db, SIZES["large"]["goods"])
    categories = [r[0] for r in sqlite3.connect(db).execute("SELECT name FROM goods_category")]
    csv = import_csv(work, categories)
    copy = os.path.join(work, "harness")
    shutil.copytree(storage, copy)
    os.sync()  # the copy's write-back would otherwise stall the timed commits
    h = Harness(build, copy)
    try:
        h.call("Login", "admin", PASSWORD)
        t0 = time.perf_counter()
        for _ in range(100):
            h.call("CurrentUser")
        rtt = (time.perf_counter() - t0) * 10
        t0 = time.perf_counter()
        for _ in range(SALES):
            h.call("CreateSale", sale)
        sale_ms = (time.perf_counter() - t0) * 1000 / SALES
        h.queue_dialog(csv)
        t0 = time.perf_counter()
        result = h.call("ImportGoodsCSV")
        import_ms = (time.perf_counter() - t0) * 1000
        if result.get("success") != IMPORT_ROWS:
            raise Failure(f"harness import answered {json.dumps(result, ensure_ascii=False)[:300]}")
        return {"sale": sale_ms, "rtt": rtt, "import": import_ms}
    finally:
        h.stop()
        shutil.rmtree(copy, ignore_errors=True)


def sqlite3_ms(db, sql):
    ms = []
    for _ in range(RUNS):
        t0 = time.perf_counter()
        subprocess.run(["sqlite3", db, sql], check=True, stdout=subprocess.DEVNULL)
        ms.append((time.perf_counter() - t0) * 1000)
    return median(ms)


def floor_connection(path, cached_statements=128):
    conn = sqlite3.connect(path, isolation_level=None, cached_statements=cached_statements)
    conn.execute("PRAGMA journal_mode = WAL")
    conn.execute("PRAGMA foreign_keys = 1")
    return conn


class FloorSale:
    """The sale's statements with its log row as one bare transaction, on a copy of the file."""

    def __init__(self, db, work, sale, cached_statements=128):
        self.path = os.path.join(work, f"floor-sale-{cached_statements}.db")
        shutil.copy(db, self.path)
        os.sync()  # the copy's write-back would otherwise stall the timed commits
        self.conn = floor_connection(self.path, cached_statements)
        self.sale = sale

    def run(self, count):
        """Answers the milliseconds that `count` sales took."""
        conn, items = self.conn, self.sale["items"]
        base = "CK" + datetime.date.today().strftime("%Y%m%d")
        end = base[:-1] + chr(ord(base[-1]) + 1)
        now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
        t0 = time.perf_counter()
        for _ in range(count):
            conn.execute("BEGIN IMMEDIATE")
            for line in items:
                conn.execute("SELECT name, stock_num, status FROM goods WHERE id = ?", (line["goodsId"],)).fetchall()
            last = conn.execute("SELECT order_no FROM sale_order WHERE order_no >= ? AND order_no < ? ORDER BY "
                                "LENGTH(order_no) DESC, order_no COLLATE BINARY DESC LIMIT 1", (base, end)).fetchone()
            number = f"{base}{(int(last[0][len(base):]) + 1) if last else 1:03d}"
            order = conn.execute("INSERT INTO sale_order (order_no, customer_id, total_money, remark, create_user, "
                                 "create_time) VALUES (?, 7, 35, 'bench', 'admin', ?)", (number, now)).lastrowid
            for line in items:
                conn.execute("INSERT INTO sale_order_item (order_id, goods_id, num, sale_price, subtotal) "
                             "VALUES (?, ?, 2, 3.5, 7)", (order, line["goodsId"]))
                conn.execute("UPDATE goods SET stock_num = stock_num + -2 WHERE id = ?", (line["goodsId"],))
                # The line's movement in the stock ledger, as the sale writes it.
                conn.execute("INSERT INTO stock_move (goods_id, seq, doc_kind, doc_id, partner_id, qty, balance, "
                             "create_time) SELECT g.id, COALESCE((SELECT MAX(seq) FROM stock_move WHERE "
                             "goods_id = g.id), 0) + 1, 'sale', ?, 7, -2, g.stock_num, ? FROM goods g "
                             "WHERE g.id = ?", (order, now, line["goodsId"]))
            conn.execute("INSERT INTO sys_log (operator, op_type, target, detail, result, create_time) "
                         "VALUES ('admin', '出库', ?, '新增出库单 5 个商品，合计 ¥35', '成功', ?)", (number, now))
            conn.execute("COMMIT")
            conn.execute("SELECT name FROM customer WHERE id = 7").fetchall()
        return (time.perf_counter() - t0) * 1000

    def close(self):
        self.conn.close()
        os.remove(self.path)


def sale_figures(d, db, work, goods):
    """Window and floor in turns, so that both see the disk in the same mood."""
    sale = sale_input(db, goods)
    # The floor keeps its statements prepared (Python's statement cache); the second one
    # prepares each again, as a caller without a cache does: what preparing costs.
    floor, unprepared = FloorSale(db, work, sale), FloorSale(db, work, sale, cached_statements=0)
    try:
        window_ms = floor_ms = unprepared_ms = 0
        for _ in range(SALE_TURNS):
            window_ms += ok(d.async_script(TIME_CALLS, SALES, "CreateSale", [sale]), "CreateSale") * SALES
            floor_ms += floor.run(SALES)
            unprepared_ms += unprepared.run(SALES)
        n = SALES * SALE_TURNS
        return window_ms / n, floor_ms / n, unprepared_ms / n
    finally:
        floor.close()
        unprepared.close()


def floors(db, work):
    """The same work without the program, on copies of the large file where it writes."""
    f = {"start": sqlite3_ms(db, "SELECT 1")}
    # What the search screen needs, as the core asks it: the matching count and the first page.
    f["search"] = sqlite3_ms(db, f"SELECT COUNT(*) FROM goods g WHERE 1=1{KEYWORD_WHERE}; SELECT {GOODS_COLUMNS} "
                                 f"FROM (SELECT * FROM goods g WHERE 1=1{KEYWORD_WHERE} ORDER BY g.goods_code "
                                 "COLLATE BINARY LIMIT 20 OFFSET 0) g LEFT JOIN goods_category c ON "
                                 "g.category_id = c.id ORDER BY g.goods_code COLLATE BINARY")

    copy = os.path.join(work, "floor.db")
    shutil.copy(db, copy)
    os.sync()  # the copy's write-back would otherwise stall the timed commits
    conn = floor_connection(copy)
    f["synchronous"] = conn.execute("PRAGMA synchronous").fetchone()[0]  # the program's too: not set
    now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")

    # The import's statements for 20 000 new codes (look-up, insert) and its log row, one
    # transaction; three times over (new codes each time), the best.
    cat = conn.execute("SELECT id FROM goods_category LIMIT 1").fetchone()[0]
    ms = []
    for prefix in ("FA", "FB", "FC"):
        t0 = time.perf_counter()
        conn.execute("BEGIN IMMEDIATE")
        for i in range(1, IMPORT_ROWS + 1):
            code = f"{prefix}{i:06d}"
            conn.execute("SELECT id FROM goods WHERE goods_code = ?", (code,)).fetchall()
            conn.execute("INSERT INTO goods (goods_code, name, spec, unit, cost_price, sale_price, stock_num, "
                         "warn_stock, category_id, status, remark) VALUES (?, ?, '500ml', '瓶', ?, ?, 0, 0, ?, 1, '')",
                         (code, f"导入商品 {i}", 1 + i % 50 + 0.5, 3 + i % 50, cat))
        conn.execute("INSERT INTO sys_log (operator, op_type, target, detail, result, create_time) VALUES ('admin', "
                     "'商品', '商品导入', '导入 CSV：共 20000 条，成功 20000 条，失败 0 条', '成功', ?)", (now,))
        conn.execute("COMMIT")
        ms.append((time.perf_counter() - t0) * 1000)
    f["import"] = min(ms)
    conn.close()
    os.remove(copy)
    return f


def goal_row(goal, measured, floor_text, ratio, limit, unit=""):
    """A row of a table of goals: the goal, its floor, the figure, their ratio, whether it is met."""
    return goal, floor_text, measured, f"{ratio:.2f}{unit}", "yes" if ratio <= limit else "NO"


def print_goals(heading, rows):
    """The heading, then the rows of goal_row as a markdown table (for the notes)."""
    print(heading)
    print("| goal | floor | measured | ratio | met? |")
    print("|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")


def report(small, large, floor):
    """The table of goals, as text and as markdown (for the notes)."""
    rows = []

    def add(*goal):
        rows.append(goal_row(*goal))

    add("login → inventory on screen, large ≤ 1.5× small", f"{large['login']:.0f} ms",
        f"{small['login']:.0f} ms (small)", large["login"] / small["login"], 1.5, "×")
    for title in LIST_SCREENS:
        a, b = small["screens"][title], large["screens"][title]
        add(f"{title}: menu click → first page, large ≤ 1.5× small", f"{b:.0f} ms ({large['totals'][title]})",
            f"{a:.0f} ms (small, {small['totals'][title]})", b / a, 1.5, "×")
    add(f"库存盘点: 开始盘点 (all goods) → first {COUNT_PAGE} rows, large ≤ 1.5× small",
        f"{large['count']:.0f} ms ({large['count_total']})", f"{small['count']:.0f} ms (small, {small['count_total']})",
        large["count"] / small["count"], 1.5, "×")
    add(f"goods search “{KEYWORD}” ({large['search_rows']} rows) at large, ≤ 2× sqlite3",
        f"{large['search']:.0f} ms", f"{floor['search']:.0f} ms (sqlite3: count + first page)",
        large["search"] / floor["search"], 2, "×")
    for kind, fragments in PICKER_FRAGMENTS.items():
        a, b = small["picker"][kind], large["picker"][kind]
        add(f"goods picker, typed {kind} (“{fragments[0]}”…) → options, large ≤ 1.5× small", f"{b:.0f} ms",
            f"{a:.0f} ms (small)", b / a, 1.5, "×")
    blank = large["minibrowser"]
    add("web process PSS after every screen (large) ≤ MiniBrowser on a blank page + 30 MiB",
        f"{large['web_pss']:.0f} MiB ({large['web_pss_5s']:.0f} at 5 s)",
        f"{blank:.0f} + 30 MiB side by side ({floor['minibrowser']:.0f} alone before; "
        f"small: {small['web_pss']:.0f} vs {small['minibrowser']:.0f})",
        large["web_pss"] / (blank + 30), 1, " of goal")
    b = large["bundle"]
    add("entry script ≤ 400 kB (before compression)", f"{b['entry'] / 1000:.0f} kB", "400 kB",
        b["entry"] / 400e3, 1, " of goal")
    add("the login screen's scripts and styles ≤ 600 kB", f"{b['first'] / 1000:.0f} kB "
        f"({b['loaded'] / 1000:.0f} kB with the main frame fetched behind it)", "600 kB",
        b["first"] / 600e3, 1, " of goal")
    add("program PSS after every screen (large) ≤ 100 MiB", f"{large['program_pss']:.0f} MiB",
        f"100 MiB (small: {small['program_pss']:.0f} MiB)",
        large["program_pss"] / 100, 1, " of goal")
    for step, m in large["memory"].items():
        if step != "the report":
            add(f"web process USS after {step} (large, fresh start) ≤ MiniBrowser's USS + 30 MiB",
                f"{m['web']:.0f} MiB", f"{m['minibrowser']:.0f} + 30 MiB side by side",
                (m["web"] - m["minibrowser"]) / 30, 1, " of 30 MiB")
    for step, m in large["memory"].items():
        add(f"program PSS after {step} (large, fresh start) ≤ 100 MiB", f"{m['program_pss']:.0f} MiB "
            f"(USS {m['program']:.0f})", "100 MiB", m["program_pss"] / 100, 1, " of goal")
    add(f"import {IMPORT_ROWS} rows on disk ≤ 2× one transaction (best of 2 / of 3)", f"{large['import']['work']:.0f} ms",
        f"{floor['import']:.0f} ms (synchronous={floor['synchronous']})",
        large["import"]["work"] / floor["import"], 2, "×")
    add("5-line sale through the real bridge ≤ 1.3× bare transaction", f"{large['sale']:.2f} ms",
        f"{large['sale_floor']:.2f} ms", large["sale"] / large["sale_floor"], 1.3, "×")
    e = large["export"]
    add(f"goods export ({e['rows']} rows): peak ≤ idle + 20 MiB", f"peak {e['peak']:.0f} MiB",
        f"idle {e['idle']:.0f} MiB", (e["peak"] - e["idle"]) / 20, 1, " of 20 MiB")

    print_goals(f"\nTallyBarn in the real window (WebKitWebDriver, Xvfb): small {SIZES['small']['goods']} goods, "
                f"large {SIZES['large']['goods']} goods; medians of {ROUNDS} rounds ({LOGINS} logins), "
                f"sale: mean of {SALES * SALE_TURNS} in turns with its floor", rows)
    print("\nwhere the time goes: each call the screens make, alone through the bridge (median of 3)")
    print("| call | small | large | answer at large |")
    print("|---|---|---|---|")
    at_small = {label: ms for label, ms, _ in small["calls"]}
    for label, ms, size in large["calls"]:
        a = at_small.get(label, float("nan"))
        print(f"| {label} | {a:.1f} ms | {ms:.1f} ms | {size / 1e6:.2f} MB |")
    print(f"| goods search “{KEYWORD}”, 查询 click → result on screen | {small['search']:.0f} ms "
          f"({small['search_rows']} rows) | {large['search']:.0f} ms ({large['search_rows']} rows) | |")
    print(f"| 销售出库 “+ 新增出库单” → dialog with its picker on screen | {small['picker']['dialog']:.0f} ms | "
          f"{large['picker']['dialog']:.0f} ms | |")
    for title in LIST_SCREENS:
        print(f"| {title}, each round | {' / '.join(f'{x:.0f}' for x in small['rounds'][title])} ms | "
              f"{' / '.join(f'{x:.0f}' for x in large['rounds'][title])} ms | |")
    print(f"| 库存盘点 开始盘点 → first page, each round | "
          f"{' / '.join(f'{x:.0f}' for x in small['count_rounds'])} ms | "
          f"{' / '.join(f'{x:.0f}' for x in large['count_rounds'])} ms | |")
    har = floor["harness"]
    print(f"| CreateSale 5 lines (mean) | window {large['sale']:.2f} ms | harness {har['sale']:.2f} ms | "
          f"bare transaction {large['sale_floor']:.2f} ms; {large['sale_unprepared']:.2f} ms preparing "
          "each statement anew |")
    print(f"| ImportGoodsCSV {IMPORT_ROWS} rows | window {large['import']['work']:.0f} ms from the file's read, "
          f"{large['import']['from_return']:.0f} ms from Return in the dialog | "
          f"harness {har['import']:.0f} ms | one transaction {floor['import']:.0f} ms |")
    print(f"| CurrentUser, the round trip alone (mean of 100) | window {large['rtt_before']:.2f} ms before the "
          f"sales, {large['rtt']:.2f} ms after | "
          f"harness {har['rtt']:.2f} ms | |")
    parts = " / ".join(k.removeprefix("Pss_").lower() for k in small["web_parts"])
    print(f"| web process PSS after every screen, {parts} | "
          f"{' / '.join(f'{v:.0f}' for v in small['web_parts'].values())} MiB | "
          f"{' / '.join(f'{v:.0f}' for v in large['web_parts'].values())} MiB | |")
    print(f"| start → login screen drawn (first contentful paint, page clock) | "
          f"{small['bundle']['paint'] or float('nan'):.0f} ms | {large['bundle']['paint'] or float('nan'):.0f} ms | |")
    print(f"| web process PSS at the login screen, fresh start | small {small['web_pss_login']:.0f} MiB | "
          f"large {large['web_pss_login']:.0f} MiB | |")
    print("\nwhat the page keeps (bench/page_heap.py on tallybarn-inspect, large shop): heap snapshots after the "
          "menu tour and after the list work, the biggest retainers by constructor (count, own, kept alive) "
          "and by retaining path")
    for line in large["retainers"]:
        print(line)
    print(f"floors: sqlite3 start-up alone {floor['start']:.1f} ms (part of the sqlite3 figure); the sale's "
          "and the import's statements with their log row as one Python sqlite3 transaction on a copy of the "
          "large file; export wall time incl. its dialog "
          f"{e['wall']:.1f} s")


DIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "frontend", "dist")


def memory_only(build, work, runs=3):
    """The memory rows alone at the large shop: `runs` fresh starts through the menu tour, the list
    work and the report, read side by side with MiniBrowser; then what the page keeps."""
    storage = os.path.join(work, "large")
    db = prepare(build, storage, "large")
    goods = SIZES["large"]["goods"]
    got = [memory_session(build, storage, work, db, goods) for _ in range(runs)]
    for step in got[0]:
        web = median([g[step]["web"] for g in got])
        blank = median([g[step]["minibrowser"] for g in got])
        program = median([g[step]["program"] for g in got])
        pss = median([g[step]["program_pss"] for g in got])
        met = "yes" if web - blank <= 30 else "NO"
        print(f"median after {step}: USS web {web:.0f} MiB, MiniBrowser {blank:.0f} MiB, above it {web - blank:.0f} "
              f"MiB ({met}, goal ≤ 30); program USS {program:.0f} MiB, PSS {pss:.0f} MiB "
              f"({'yes' if pss <= 100 else 'NO'}, goal ≤ 100)")
    print("\nwhat the page keeps (bench/page_heap.py on tallybarn-inspect):")
    for line in retainer_lines(build, storage, db, goods):
        print(line)


def in_work(prefix, what, body):
    """body(work) with a scratch folder `work`, removed after; a Failure is reported as what
    failed. Answers the exit status."""
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        body(work)
    except Failure as e:
        print(f"{what}: FAILED: {e}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def main():
    build = os.path.abspath(sys.argv[1])
    if sys.argv[2:] == ["memory"]:  # the memory row alone, three starts at the large shop
        return in_work("tallybarn-window-bench-", "window benchmark", lambda work: memory_only(build, work))
    if sys.argv[2:] == ["quick"]:  # a tenth of the large shop, for trying the bench itself
        SIZES["large"] = {k: max(v // 10, 30) for k, v in SIZES["large"].items()} | {"lines_per_order": 3}

    def run(work):
        figures = {}
        for size in ("small", "large"):
            storage = os.path.join(work, size)
            db = prepare(build, storage, size)
            if size == "large":
                floor = floors(db, work)
                floor["minibrowser"] = minibrowser_floor()
                floor["harness"] = harness_figures(build, storage, work, db)
            figures[size] = window_session(build, storage, work, size, db)
            if size == "large":
                # The session's imports added goods: the tours that follow look for every one.
                conn = sqlite3.connect(db)
                goods = conn.execute("SELECT COUNT(*) FROM goods").fetchone()[0]
                conn.close()
                figures[size]["memory"] = memory_session(build, storage, work, db, goods)
                figures[size]["retainers"] = retainer_lines(build, storage, db, goods)
        report(figures["small"], figures["large"], floor)

    return in_work("tallybarn-window-bench-", "window benchmark", run)


if __name__ == "__main__":
    sys.exit(main())
