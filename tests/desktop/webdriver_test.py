#!/usr/bin/env python3
"""The real `tallybarn` driven through WebKitWebDriver on a fresh storage folder: set-up, login,
inventory, deep-link reload, a screenshot, the page bridge's guards (token, CSP, frames) and a
stock count entered from the keyboard.

Usage: webdriver_test.py BUILD_DIR SCREENSHOT_DIR   (needs DISPLAY; run by tests/desktop/run)
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

# Every request to the driver has a client-side limit: the driver itself never gives up.
REQUEST_TIMEOUT = 90
# How long a screen may take to appear before the test calls it missing.
APPEAR_LIMIT = 60

SETUP_USER = 'input[placeholder="3-20 个字符，如 admin"]'
SETUP_PASSWORD = 'input[placeholder="至少 6 位"]'
SETUP_CONFIRM = 'input[placeholder="请再次输入密码"]'
LOGIN_USER = 'input[placeholder="请输入用户名"]'
LOGIN_PASSWORD = 'input[placeholder="请输入密码"]'
INVENTORY_SEARCH = 'input[placeholder="商品名称 / 编码搜索"]'
CSP = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
       "img-src 'self' data:; font-src 'self'; connect-src 'self'; media-src 'self'; "
       "object-src 'none'; frame-src 'self'; worker-src 'self'; base-uri 'self'; "
       "form-action 'self'; frame-ancestors 'self'")


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=REQUEST_TIMEOUT) as r:
                return json.loads(r.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            detail = e.read().decode(errors="replace")
            raise Failure(f"{method} {path} -> {e.code}: {detail}") from None

    def s(self, method, path, body=None):
        return self.request(method, f"/session/{self.session}{path}", body)

    def start(self, binary):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}}
        value = self.request("POST", "/session", caps)
        self.session = value["sessionId"]
        self.s("POST", "/timeouts", {"script": 60000, "pageLoad": 60000, "implicit": 0})

    def find_all(self, css):
        found = self.s("POST", "/elements", {"using": "css selector", "value": css})
        return [list(e.values())[0] for e in found]

    def find_xpath(self, xpath):
        found = self.s("POST", "/elements", {"using": "xpath", "value": xpath})
        return [list(e.values())[0] for e in found]

    def wait_element(self, css=None, xpath=None, what=None):
        deadline = time.monotonic() + APPEAR_LIMIT
        while time.monotonic() < deadline:
            found = self.find_all(css) if css else self.find_xpath(xpath)
            if found:
                return found[0]
            time.sleep(0.2)
        raise Failure(f"never appeared: {what or css or xpath} (at {self.path()})")

    def wait_path(self, path):
        deadline = time.monotonic() + APPEAR_LIMIT
        while time.monotonic() < deadline:
            if self.path() == path:
                return
            time.sleep(0.2)
        raise Failure(f"never reached {path}; stayed at {self.path()}")

    def path(self):
        return self.script("return location.pathname")

    def url(self):
        return self.s("GET", "/url")

    def type(self, element, text):
        self.s("POST", f"/element/{element}/clear", {})
        self.s("POST", f"/element/{element}/value", {"text": text})

    def click(self, element):
        self.s("POST", f"/element/{element}/click", {})

    def prop(self, element, name):
        return self.s("GET", f"/element/{element}/property/{name}")

    def script(self, source, *args):
        return self.s("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.s("POST", "/execute/async", {"script": source, "args": list(args)})

    def navigate(self, url):
        self.s("POST", "/url", {"url": url})

    def screenshot(self, path):
        # The X display's picture, not WebDriver's: a WebDriver screenshot of a page that does
        # not repaint can wait for ever.
        time.sleep(0.3)
        subprocess.run(["import", "-window", "root", path], check=True, timeout=30)

    def quit(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}")
            finally:
                self.session = None


def expect(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}: expected {expected!r}, got {actual!r}")


# Settles a promise-returning expression into {ok: value} or {err: message} for the test.
SETTLE = """
const done = arguments[arguments.length - 1];
Promise.resolve().then(() => (%s)).then(
  (v) => done({ ok: v === undefined ? null : v }),
  (e) => done({ err: e && e.message !== undefined ? e.message : String(e) }));
"""


def settle(driver, expression):
    return driver.async_script(SETTLE % expression)


def first_screens(d, shots):
    d.wait_element(SETUP_USER, what="the set-up screen")
    expect(d.path(), "/setup", "fresh storage opens on")
    expect(d.script("return document.title"), "货栈宝 TallyBarn", "page title")
    user = d.find_all(SETUP_USER)[0]
    expect(d.prop(user, "value"), "admin", "set-up user name")
    d.type(d.find_all(SETUP_PASSWORD)[0], "secret123")
    d.type(d.find_all(SETUP_CONFIRM)[0], "secret123")
    d.click(d.wait_element(xpath="//button[contains(normalize-space(.), '创建并登录')]"))
    d.wait_element(INVENTORY_SEARCH, what="the inventory after set-up")
    expect(d.path(), "/inventory", "after set-up")
    state = settle(d, "window.tallybarn.App.GetBootState()")
    expect(state.get("ok", {}).get("hasUser"), True, "boot state after set-up")

    # Log out through the bridge, then in again through the login screen.
    expect(settle(d, "window.tallybarn.App.Logout()"), {"ok": None}, "Logout")
    d.navigate("app://main/")
    d.wait_element(LOGIN_USER, what="the login screen")
    expect(d.path(), "/login", "logged out opens on")
    d.type(d.find_all(LOGIN_USER)[0], "admin")
    d.type(d.find_all(LOGIN_PASSWORD)[0], "secret123")
    d.click(d.wait_element(xpath="//button[normalize-space(.)='登 录']"))
    d.wait_element(INVENTORY_SEARCH, what="the inventory after login")
    expect(d.path(), "/inventory", "after login")

    # A reload of a deep link answers index.html and the router shows the same screen.
    d.navigate("app://main/inventory")
    d.s("POST", "/refresh", {})
    d.wait_element(INVENTORY_SEARCH, what="the inventory after reloading /inventory")
    expect(d.path(), "/inventory", "after reload")
    d.screenshot(os.path.join(shots, "desktop-inventory.png"))


def catalogue_screens(d, shots):
    # A supplier and a goods record entered through their editors, and the account list.
    d.navigate("app://main/suppliers")
    d.click(d.wait_element(xpath="//button[normalize-space(.)='+ 新增供应商']"))
    d.type(d.wait_element('.el-dialog input[placeholder="必填"]', what="the supplier editor"), "华东食品批发")
    d.click(d.wait_element(xpath="//div[contains(@class,'el-dialog')]//button[normalize-space(.)='保存']"))
    d.wait_element(xpath="//tr[contains(@class,'el-table__row')]//td[normalize-space(.)='华东食品批发']",
                   what="the saved supplier in the list")
    d.navigate("app://main/goods")
    d.click(d.wait_element(xpath="//button[normalize-space(.)='+ 新增商品']"))
    d.type(d.wait_element('.el-dialog input[placeholder="请输入商品名称"]', what="the goods editor"), "矿泉水")
    d.click(d.wait_element(xpath="//div[contains(@class,'el-dialog')]//button[normalize-space(.)='保存']"))
    d.wait_element(xpath="//tr[contains(@class,'el-table__row')]//td[normalize-space(.)='SP001']",
                   what="the saved goods record with its generated code")
    d.screenshot(os.path.join(shots, "desktop-goods.png"))
    d.navigate("app://main/accounts")
    d.wait_element(xpath="//tr[contains(@class,'el-table__row')]//td[normalize-space(.)='admin']",
                   what="the admin account in the account list")
    # The steps after this one start from the inventory.
    d.navigate("app://main/inventory")
    d.wait_element(INVENTORY_SEARCH, what="the inventory again")


def bridge_guards(d):
    # A message without the launch token reaches no operation.
    for message in ('["0123","GetBootState","[]"]', '"GetBootState"', '["", "Logout", "[]"]'):
        got = settle(d, f"window.webkit.messageHandlers.tallybarn.postMessage({json.dumps(message)})")
        expect(got, {"err": "调用被拒绝"}, f"message {message}")
    expect(settle(d, "window.tallybarn.App.CurrentUser()")["ok"]["username"], "admin",
           "still logged in after the refused Logout")

    # Failures arrive as rejections carrying exactly the operation's message.
    expect(settle(d, "window.tallybarn.App.Login('admin', 'wrong-password')"),
           {"err": "用户名或密码错误"}, "failed Login")
    expect(settle(d, "window.tallybarn.App.GetPurchase(1.5)")["err"].startswith("参数错误"), True,
           "a wrong argument type")

    # Frames get no binding: it is injected into the top frame only.
    frame = settle(d, """new Promise((resolve) => {
        const f = document.createElement('iframe');
        f.srcdoc = '<p>frame</p>';
        f.onload = () => resolve({
          binding: typeof f.contentWindow.tallybarn,
          handler: typeof f.contentWindow.webkit?.messageHandlers?.tallybarn });
        document.body.appendChild(f);
      })""")
    expect(frame, {"ok": {"binding": "undefined", "handler": "object"}}, "a frame's view of the bridge")
    expect(settle(d, """document.querySelector('iframe').contentWindow.webkit.messageHandlers
        .tallybarn.postMessage('["","CurrentUser","[]"]')"""), {"err": "调用被拒绝"},
        "a call from a frame")

    # The binding cannot be replaced by page code.
    expect(d.script("""try { window.tallybarn = null; } catch (e) {}
        try { window.tallybarn.App.Login = null; } catch (e) {}
        return typeof window.tallybarn.App.Login"""), "function", "binding after overwrite attempts")

    # Every answer of the scheme carries the policy; modules are served as JavaScript.
    head = settle(d, """fetch('app://main/inventory').then(async (r) => ({
        csp: r.headers.get('content-security-policy'), type: r.headers.get('content-type'),
        index: (await r.text()).includes('id="app"') }))""")
    expect(head, {"ok": {"csp": CSP, "type": "text/html; charset=utf-8", "index": True}},
           "the answer for /inventory")
    module = settle(d, """fetch(document.querySelector('script[type=module]').src)
        .then((r) => r.headers.get('content-type'))""")
    expect(module, {"ok": "text/javascript; charset=utf-8"}, "module script type")

    # Inline scripts and remote loads are refused by the policy.
    expect(d.script("""const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true';
        document.head.appendChild(s);
        return window.__inlineRan === true"""), False, "inline script ran")
    remote = settle(d, "fetch('http://127.0.0.1:9/').then(() => 'loaded')")
    expect("err" in remote, True, f"a remote fetch ({remote})")

    # Navigation away from app://main/ is refused, whoever asks; the window keeps its page.
    # (file: would load without any network, so a refusal cannot be mistaken for an outage.)
    d.script("window.__stillHere = true; return null")
    for target in ("file:///etc/hostname", "http://127.0.0.1:9/elsewhere"):
        try:
            d.navigate(target)
        except Failure:
            pass  # the driver may report the refused load as an error
        expect(d.url().startswith("app://main/"), True, f"address after navigating to {target}")
    d.script("window.open('file:///etc/hostname'); return null")
    expect(len(d.s("GET", "/window/handles")), 1, "windows after window.open")
    expect(d.script("return window.__stillHere === true"), True, "the page survived")
    d.wait_element(INVENTORY_SEARCH, what="the inventory after refused navigation")


# A stand-in for the local print service: its script defines the service object and posts the
# calls made on it back once PRINT is called.
FAKE_LODOP = b"""(() => {
  const calls = [];
  const rec = (name) => (...args) => { calls.push([name, ...args]); return true; };
  window.CLODOP = { PRINT_INIT: rec('PRINT_INIT'), SET_PRINT_PAGESIZE: rec('SET_PRINT_PAGESIZE'),
    ADD_PRINT_HTM: rec('ADD_PRINT_HTM'),
    PRINT: () => { calls.push(['PRINT']); fetch('http://localhost:8000/record', { method: 'POST',
      mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify(calls) }); } };
})();"""


def start_fake_lodop(records):
    import http.server

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if not self.path.startswith("/CLodopfuncs.js"):
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/javascript; charset=utf-8")
            self.send_header("Content-Length", str(len(FAKE_LODOP)))
            self.end_headers()
            self.wfile.write(FAKE_LODOP)

        def do_POST(self):
            records.append(json.loads(self.rfile.read(int(self.headers["Content-Length"]))))
            self.send_response(204)
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 8000), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def print_service(d):
    # The print frame's page carries its own policy; the top page's stays as it was.
    policy = settle(d, "fetch('app://main/print-frame.html').then((r) => r.headers.get('content-security-policy'))")
    expect(policy["ok"].startswith("default-src 'none'; script-src 'sha256-"), True, f"print frame policy {policy}")
    expect("http://localhost:8000" in policy["ok"], True, "print frame policy names the service")
    made = settle(d, """(async () => {
        const App = window.tallybarn.App;
        const g = await App.SaveGoods({ id: 0, goodsCode: 'P1', name: '打印测试', spec: '', unit: '个',
          costPrice: 1, salePrice: 2, stockNum: 5, warnStock: 0, categoryId: 0, categoryName: '',
          status: 1, remark: '' });
        return (await App.CreateSale({ partnerId: 0, remark: '', items: [{ goodsId: g.id, num: 1, price: 2 }] })).orderNo;
      })()""")
    order_no = made.get("ok")
    expect(bool(order_no), True, f"a sale to print ({made})")
    records = []
    server = start_fake_lodop(records)
    try:
        d.navigate("app://main/sale")
        link = d.wait_element(xpath="//tr[contains(@class, 'el-table__row')]//span[normalize-space(.)='打印']",
                              what="the print link of the sale")
        # The list's loading mask fades out after the rows are in; a click before that lands on it.
        settle(d, """new Promise((done) => {
            const start = performance.now();
            const check = () => [...document.querySelectorAll('.el-loading-mask')].some((m) => m.offsetParent)
              && performance.now() - start < 5000 ? requestAnimationFrame(check) : done();
            check();
          })""")
        d.click(link)
        deadline = time.monotonic() + 15
        while not records and time.monotonic() < deadline:
            time.sleep(0.1)
    finally:
        server.shutdown()
        server.server_close()
    expect(len(records), 1, "calls recorded by the print service")
    calls = records[0]
    expect([c[0] for c in calls], ["PRINT_INIT", "SET_PRINT_PAGESIZE", "ADD_PRINT_HTM", "PRINT"], "the calls")
    expect(calls[0], ["PRINT_INIT", "货栈宝-" + order_no], "PRINT_INIT")
    expect(calls[1], ["SET_PRINT_PAGESIZE", 1, 0, 0, "A4"], "SET_PRINT_PAGESIZE")
    expect(calls[2][:5], ["ADD_PRINT_HTM", 10, 10, "100%", "100%"], "ADD_PRINT_HTM")
    expect(f"<title>{order_no}</title>" in calls[2][5], True, "the document handed over")


def answer_save_dialog(title, bare_name, errors):
    """Types a bare file name into the GTK save dialog titled `title` once it shows."""
    try:
        found = subprocess.run(["xdotool", "search", "--sync", "--limit", "1", "--onlyvisible",
                                "--name", f"^{title}$"], capture_output=True, text=True,
                               timeout=REQUEST_TIMEOUT)
        wid = found.stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", wid], timeout=30)
        time.sleep(0.5)  # the chooser fills its name entry after mapping
        subprocess.run(["xdotool", "key", "--window", wid, "--clearmodifiers", "ctrl+a"], timeout=30)
        subprocess.run(["xdotool", "type", "--window", wid, "--delay", "50", bare_name], timeout=30)
        subprocess.run(["xdotool", "key", "--window", wid, "Return"], timeout=30)
    except Exception as e:  # reported by the test that waits for the dialog's answer
        errors.append(f"{title}: {e!r}")


def backup_through_dialog(d, folder):
    # The real operation opens the real dialog; a call made meanwhile is answered at once.
    errors = []
    typist = threading.Thread(target=answer_save_dialog, args=("备份数据库", "backup", errors))
    typist.start()
    got = settle(d, """(async () => {
        const App = window.tallybarn.App;
        let backupDone = false;
        const backup = App.BackupDatabase().finally(() => { backupDone = true; });
        const boot = await App.GetBootState();
        const answeredDuringDialog = !backupDone && boot.hasUser === true;
        return { path: await backup, answeredDuringDialog };
      })()""")
    typist.join()
    expect(errors, [], "typing into the save dialog")
    target = os.path.join(folder, "backup.db")
    expect(got, {"ok": {"path": target, "answeredDuringDialog": True}}, "BackupDatabase")
    with open(target, "rb") as f:
        expect(f.read(16), b"SQLite format 3\x00", "the backup file's header")


def click_text(d, xpath, what):
    # The list's loading mask fades out after the rows are in; a click before that lands on it.
    settle(d, """new Promise((done) => {
        const start = performance.now();
        const check = () => [...document.querySelectorAll('.el-loading-mask')].some((m) => m.offsetParent)
          && performance.now() - start < 5000 ? requestAnimationFrame(check) : done();
        check();
      })""")
    d.click(d.wait_element(xpath=xpath, what=what))


def pick_option(d, text):
    """Clicks the shown dropdown option holding `text` (each picker keeps hidden lists too)."""
    deadline = time.monotonic() + APPEAR_LIMIT
    while time.monotonic() < deadline:
        if d.script("""const o = [...document.querySelectorAll('.el-select-dropdown__item')]
            .find((e) => e.offsetParent && e.textContent.includes(arguments[0]));
          if (o) o.click();
          return !!o""", text):
            return
        time.sleep(0.2)
    raise Failure(f"never appeared: the option {text}")


def counter_printer(d):
    """The receipt right after 保存并出库 in WebKit: with the setting on, the saved sale's receipt
    is laid out in the print frame on its 58 mm roll, exactly as long as its content, and handed
    to print. (WebKit shows no print under automation; shell_test prints through the same path.)"""
    made = settle(d, """(async () => {
        const App = window.tallybarn.App;
        await App.SaveGoods({ id: 0, goodsCode: '6901234567892', name: '小票测试水', spec: '550ml',
          unit: '瓶', costPrice: 1, salePrice: 2, stockNum: 50, warnStock: 0, categoryId: 0, categoryName: '',
          status: 1, remark: '' });
        await App.SavePartner('customer', { id: 0, name: '小票顾客', contact: '', phone: '', address: '', remark: '' });
        await App.SavePrinterSettings({ receiptWidth: '58', receiptAfterSale: '1', directPrint: '1' });
        return (await App.ListSales({ keyword: '', partnerId: 0, startDate: '', endDate: '' })).length;
      })()""")
    sales = made.get("ok")
    expect(isinstance(sales, int), True, f"the goods and the setting ({made})")
    # The boot store carries the settings the sale screen reads.
    d.navigate("app://main/sale")
    click_text(d, "//button[normalize-space(.)='+ 新增出库单']", "+ 新增出库单")
    dialog = "//div[contains(@class,'el-dialog') and .//button[normalize-space(.)='保存并出库']]"
    d.wait_element(xpath=dialog, what="the sale dialog")
    time.sleep(0.5)
    d.click(d.wait_element(xpath=dialog + "//*[contains(@class,'partner-pick')]", what="the customer picker"))
    pick_option(d, "小票顾客")
    d.click(d.wait_element(xpath=dialog + "//*[@data-line='0']//*[contains(@class,'el-select__wrapper')]",
                           what="the goods picker"))
    active = list(d.s("GET", "/element/active").values())[0]
    d.s("POST", f"/element/{active}/value", {"text": "6901234567892"})
    pick_option(d, "小票测试水（")
    d.script("performance.clearMarks(); return null")
    d.click(d.wait_element(xpath=dialog + "//button[normalize-space(.)='保存并出库']", what="保存并出库"))
    got = settle(d, """new Promise((done) => {
        const start = performance.now();
        const check = () => {
          const printed = performance.getEntriesByName('tallybarn:print')[0];
          const saved = performance.getEntriesByName('tallybarn:sale-saved')[0];
          const frame = [...document.querySelectorAll('iframe')].find((f) => f.style.left === '-10000px');
          if (printed && saved && frame) {
            const doc = frame.contentDocument;
            done({ html: doc.documentElement.outerHTML, height: doc.documentElement.scrollHeight,
                   ms: printed.startTime - saved.startTime });
          } else if (performance.now() - start > 20000) done(null);
          else setTimeout(check, 20);
        };
        check();
      })""")
    receipt = got.get("ok")
    if not receipt:
        raise Failure(f"no receipt handed to print after 保存并出库 ({got})")
    html = receipt["html"]
    for text in ("销售小票", "客户：小票顾客", "小票测试水 550ml", "1瓶 × ¥2.00", "谢谢惠顾"):
        expect(text in html, True, f"{text} in the receipt")
    height_mm = -(-receipt["height"] * 25.4 // 96)
    expect(f"@page {{ size: 58mm {int(height_mm)}mm; margin: 0; }}" in html, True,
           f"the receipt's page as long as its {receipt['height']} px")
    after = settle(d, "window.tallybarn.App.ListSales({ keyword: '', partnerId: 0, startDate: '', endDate: '' })")
    expect(len(after["ok"]), sales + 1, "sales stored")
    settle(d, "window.tallybarn.App.SavePrinterSettings({ receiptAfterSale: '0', directPrint: '0' })")
    print(f"webdriver: receipt ready {receipt['ms']:.1f} ms after 保存并出库 answered")


def admin_screens(d, shots):
    # The settings, log and about screens in WebKit, after the backup above.
    d.navigate("app://main/settings")
    name = d.wait_element('input[placeholder="如 默认仓库"]', what="the settings screen")
    deadline = time.monotonic() + APPEAR_LIMIT
    while d.prop(name, "value") != "默认仓库" and time.monotonic() < deadline:
        time.sleep(0.2)
    expect(d.prop(name, "value"), "默认仓库", "the warehouse name input")
    line = d.prop(d.wait_element(".auto-backup", what="the automatic backups' line"), "textContent")
    # This first start had no account yet, so it wrote no automatic backup.
    expect(line.strip(), "自动备份：每天首次启动时，保留最近 14 份；尚无自动备份", "the automatic backups' line")
    # The driver's own screenshot hangs once a native dialog has been shown; X's does not.
    subprocess.run(["import", "-window", "root", os.path.join(shots, "desktop-settings.png")],
                   timeout=REQUEST_TIMEOUT, check=False)
    d.navigate("app://main/logs")
    d.wait_element(xpath="//td//span[contains(@class, 'tag-blue') and normalize-space(.)='备份恢复']",
                   what="the backup's row in the operation log")
    d.navigate("app://main/about")
    d.wait_element(xpath="//div[contains(@class, 'kv') and normalize-space(.)='开发者：岚木']",
                   what="the about screen")


def count_screen(d, shots):
    # A stock count of all goods in the real window: Enter moves to the next line's figure, the
    # totals follow, saving sets the stock to the counted figures.
    d.navigate("app://main/stocktake")
    d.click(d.wait_element(xpath="//button[normalize-space(.)='+ 新建盘点']", what="the count list"))
    d.click(d.wait_element(xpath="//button[normalize-space(.)='开始盘点']", what="the count's scope"))
    row = "//div[contains(@class,'count-sheet')]//tr[contains(@class,'el-table__row')][td[1][normalize-space(.)='%s']]"
    first = d.wait_element(xpath=row % "P1" + "//div[@data-count]//input", what="the sheet's line of P1")
    d.wait_element(xpath=row % "SP001", what="the sheet's line of SP001")
    d.type(first, "6")
    d.s("POST", f"/element/{first}/value", {"text": "\ue007"})
    deadline = time.monotonic() + APPEAR_LIMIT
    while time.monotonic() < deadline:
        at = d.script("return document.activeElement?.closest('[data-count]')?.getAttribute('data-count') ?? null")
        if at == "1":
            break
        time.sleep(0.2)
    expect(at, "1", "the line focused after Enter")
    second = d.find_xpath(row % "SP001" + "//div[@data-count]//input")[0]
    d.type(second, "2")
    d.s("POST", f"/element/{second}/value", {"text": "\ue007"})
    want = "已盘 2 个商品盘盈 4（¥2.00）盘亏 0（¥0.00）盈亏金额 ¥2.00"
    deadline = time.monotonic() + APPEAR_LIMIT
    while time.monotonic() < deadline:
        totals = " ".join(d.prop(d.wait_element(".totals", what="the count's totals"), "textContent").split())
        if totals == want:
            break
        time.sleep(0.2)
    expect(totals, want, "the count's totals")
    d.screenshot(os.path.join(shots, "desktop-stocktake.png"))
    d.click(d.wait_element(xpath="//button[normalize-space(.)='保存盘点']"))
    d.click(d.wait_element(xpath="//div[contains(@class,'el-message-box')]//button[normalize-space(.)='确定']",
                           what="the save's confirm box"))
    d.wait_path("/stocktake")
    d.wait_element(xpath="//tr[contains(@class,'el-table__row')]/td[1][starts-with(normalize-space(.), 'PD')]",
                   what="the saved count in the list")
    books = settle(d, """window.tallybarn.App.ListGoods({ keyword: '', categoryId: 0, onlyWarn: false })
        .then((list) => list.map((g) => [g.goodsCode, g.stockNum]))""")
    expect(books, {"ok": [["P1", 6], ["SP001", 2]]}, "the stock after the count")


def light_theme(d):
    # The desktop asked for dark (settings.ini and GTK_THEME); the pages still see light.
    expect(d.script("return matchMedia('(prefers-color-scheme: dark)').matches"), False,
           "prefers-color-scheme: dark")


def child_pids(pid):
    out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True)
    return [int(p) for p in out.stdout.split()]


def main():
    build, shots = sys.argv[1], sys.argv[2]
    binary = os.path.join(build, "tallybarn")
    os.makedirs(shots, exist_ok=True)
    storage = tempfile.mkdtemp(prefix="tallybarn-desktop-")
    # A desktop that prefers dark, both ways GTK can be told.
    os.makedirs(os.path.join(storage, "gtk-3.0"))
    with open(os.path.join(storage, "gtk-3.0", "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-application-prefer-dark-theme=1\n")
    env = dict(os.environ, XDG_CONFIG_HOME=storage, GTK_THEME="Adwaita:dark")
    folder = tempfile.mkdtemp(prefix="tallybarn-cwd-")  # where the save dialog starts
    port = free_port()
    driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, cwd=folder,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d = Driver(port)
    program_pids = []
    try:
        deadline = time.monotonic() + APPEAR_LIMIT
        while True:
            try:
                d.request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError, Failure):
                if time.monotonic() > deadline:
                    raise Failure("WebKitWebDriver never answered")
                time.sleep(0.2)
        d.start(binary)
        program_pids = child_pids(driver_proc.pid)
        first_screens(d, shots)
        light_theme(d)
        catalogue_screens(d, shots)
        bridge_guards(d)
        backup_through_dialog(d, folder)
        print_service(d)
        admin_screens(d, shots)
        count_screen(d, shots)
        counter_printer(d)
        if not os.path.isfile(os.path.join(storage, "tallybarn", "tallybarn.db")):
            raise Failure("no database in the fresh storage folder")
        print("webdriver: set-up, login, inventory, deep link, supplier, goods and account"
              " screens, bridge guards, backup dialog, print service, receipt after sale,"
              " settings, log and about"
              " screens, stock count, light theme: ok")
        return 0
    except Failure as e:
        print(f"webdriver: FAILED: {e}", file=sys.stderr)
        try:
            d.screenshot(os.path.join(shots, "desktop-failure.png"))
        except Exception:  # the session may be what failed
            pass
        return 1
    finally:
        try:
            d.quit()
        except Exception:
            pass
        for pid in program_pids + [driver_proc.pid]:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        driver_proc.wait()


if __name__ == "__main__":
    sys.exit(main())
