// tallybarn.exe under Wine on a private Xvfb, its window a real Chromium: TALLYBARN_BROWSER
// names standin_browser.exe, which runs Debian's Chromium with remote debugging, and
// playwright-core drives the pages over CDP. Covers set-up, login, a goods record, a sale and
// its print fallback; the walls of the loopback door; Wine's own save dialog driven with
// xdotool (a save, a cancel); a second start that opens a second window onto the first; and
// closing every window, which ends the program with the database whole.
//
// usage: node tests/windows/program_check.mjs ABS_BUILD_WINDOWS_DIR
import { execFileSync, spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import {
  cleanUp,
  connect,
  killWine,
  launches,
  pressOk,
  programBox,
  quit,
  sleep,
  startXvfb,
  until,
  useDisplay,
  xdo,
} from "./wine_program.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const require = createRequire(path.join(root, "frontend/package.json"));
const { chromium } = require("playwright-core");

const build = process.argv[2];
if (!build) throw new Error("usage: program_check.mjs ABS_BUILD_WINDOWS_DIR");
const wineRun = path.join(root, "scripts/wine-run");
const exe = path.join(build, "tallybarn.exe");
const standin = path.join(build, "standin_browser.exe");
const shots = path.join(build, "screenshots");
fs.mkdirSync(shots, { recursive: true });

const work = fs.mkdtempSync(path.join(os.tmpdir(), "tallybarn-wine-"));
const state = path.join(work, "launches");
const appdata = path.join(work, "appdata");
const exports = path.join(work, "export");
for (const d of [state, appdata, exports]) fs.mkdirSync(d);
const dbPath = path.join(appdata, "tallybarn", "tallybarn.db");
const onZ = (p) => "Z:" + p.replaceAll("/", "\\");

// A prefix of the test's own, kept in the build folder: made once without a display, reused.
const prefix = path.join(build, "wine-gui");
const wineHome = path.join(build, "wine-gui-home");
fs.mkdirSync(wineHome, { recursive: true });

const children = [];
let failures = 0;
function check(ok, what) {
  if (ok) {
    console.log(`program: ${what}: ok`);
  } else {
    failures++;
    console.error(`program: FAILED: ${what}`);
  }
}

let env;
function startProgram() {
  const p = spawn(wineRun, [exe], { env, stdio: ["ignore", "ignore", "pipe"] });
  children.push(p);
  p.exited = new Promise((r) => p.on("exit", (code) => r(code)));
  return p;
}

async function attach(launch) {
  return {
    ...(await connect(chromium, launch)),
    url: fs.readFileSync(path.join(launch, "url"), "utf8").trim(),
  };
}

function grab(name) {
  const file = path.join(shots, name);
  spawnSync("import", ["-window", "root", file], { env });
  console.log(`program: screenshot ${file}`);
}

// A raw request, so Host and Origin can be anything; on a connection of its own (one kept
// alive from before may be one the door has just closed).
function raw(
  port,
  { method = "GET", pathName = "/", headers = {}, host = "127.0.0.1" } = {},
) {
  return new Promise((resolve) => {
    const req = http.request(
      {
        host,
        port,
        method,
        path: pathName,
        headers,
        timeout: 10000,
        agent: false,
      },
      (res) => {
        let body = "";
        res.on("data", (c) => (body += c));
        res.on("end", () =>
          resolve({ status: res.statusCode, headers: res.headers, body }),
        );
      },
    );
    req.on("error", (e) => resolve({ status: 0, error: e.code }));
    req.end(method === "POST" ? "[]" : undefined);
  });
}

async function walls(first, cookie) {
  const { port } = new URL(first.url);
  const own = `127.0.0.1:${port}`;
  const withCookie = { Cookie: `tallybarn=${cookie.value}` };
  const call = { method: "POST", pathName: "/call/GetBootState" };
  const cases = [
    [
      "the launch URL a second time",
      { pathName: new URL(first.url).pathname, headers: { Host: own } },
      403,
    ],
    ["the page without the cookie", { headers: { Host: own } }, 403],
    ["a call without the cookie", { ...call, headers: { Host: own } }, 403],
    [
      "a call with a wrong cookie",
      {
        ...call,
        headers: { Host: own, Cookie: "tallybarn=" + "0".repeat(64) },
      },
      403,
    ],
    [
      "a call for localhost",
      { ...call, headers: { ...withCookie, Host: `localhost:${port}` } },
      403,
    ],
    [
      "a call for a rebound name",
      { ...call, headers: { ...withCookie, Host: `shop.example:${port}` } },
      403,
    ],
    [
      "a call from another origin",
      {
        ...call,
        headers: { ...withCookie, Host: own, Origin: "http://shop.example" },
      },
      403,
    ],
    [
      "a call from another port",
      {
        ...call,
        headers: { ...withCookie, Host: own, Origin: `http://127.0.0.1:1` },
      },
      403,
    ],
    [
      "a call from our own origin",
      {
        ...call,
        headers: { ...withCookie, Host: own, Origin: `http://${own}` },
      },
      200,
    ],
  ];
  for (const [what, req, want] of cases) {
    const got = await raw(port, req);
    check(got.status === want, `${what} answers ${want} (got ${got.status})`);
    if (want === 403)
      check(
        !got.headers?.["access-control-allow-origin"],
        `${what}: no CORS header`,
      );
  }
  const page = await raw(port, { headers: { ...withCookie, Host: own } });
  check(
    /^default-src 'self'; script-src 'self';/.test(
      page.headers["content-security-policy"] ?? "",
    ),
    "the page policy",
  );
  const frame = await raw(port, {
    pathName: "/print-frame.html",
    headers: { ...withCookie, Host: own },
  });
  check(
    (frame.headers["content-security-policy"] ?? "").startsWith(
      "default-src 'none'",
    ),
    "the print frame's policy",
  );
  check(
    cookie.httpOnly === true && cookie.sameSite === "Strict",
    `the cookie is HttpOnly, SameSite=Strict (${JSON.stringify(cookie)})`,
  );
  check(
    !(await first.page.evaluate(() => document.cookie)).includes("tallybarn="),
    "the page cannot read the cookie",
  );
  check(
    new URL(first.page.url()).pathname !== new URL(first.url).pathname,
    "the secret left the address bar",
  );
  // Another address of this machine: nothing listens there.
  const other = Object.values(os.networkInterfaces())
    .flat()
    .find((a) => a && a.family === "IPv4" && !a.internal);
  if (other) {
    const got = await raw(port, {
      ...call,
      host: other.address,
      headers: { ...withCookie, Host: own },
    });
    check(
      got.status === 0,
      `nothing answers on ${other.address}:${port} (${got.error ?? got.status})`,
    );
  } else {
    console.log("program: no non-loopback address to try");
  }
}

// Another local program cannot take the door: binding its address and port is refused. The
// probe first asks of a door made as httplib makes one by default whether this system lets it
// be taken at all, which shows what the refusal means here.
async function door(first) {
  const { port } = new URL(first.url);
  const probe = path.join(build, "bind_probe.exe");
  const run = (...args) =>
    spawnSync(wineRun, [probe, ...args], { env, encoding: "utf8" });
  const shared = run("--shared");
  console.log(
    `program: a door with httplib's default options, a second bind: ${shared.stdout.trim()}`,
  );
  const taken = run(port);
  check(
    taken.status === 1 && /^refused \d+/.test(taken.stdout),
    `another program cannot bind the door's port (${taken.stdout.trim()})`,
  );
  const after = await raw(port, { headers: { Host: `127.0.0.1:${port}` } });
  check(
    after.status === 403,
    `the door still answers after the attempt (${after.status || after.error})`,
  );
}

// Every open page holds a presence stream, and so one of the door's threads: with forty held
// (more than httplib's default threads on most machines) the calls are still answered.
async function manyPages(first, cookie) {
  const { port } = new URL(first.url);
  const headers = {
    Host: `127.0.0.1:${port}`,
    Cookie: `tallybarn=${cookie.value}`,
  };
  const streams = [];
  const opened = [];
  for (let i = 0; i < 40; i++) {
    opened.push(
      new Promise((resolve) => {
        const req = http.get(
          { host: "127.0.0.1", port, path: "/presence", headers, agent: false },
          (res) => {
            res.on("data", () => {});
            res.on("error", () => {});
            resolve(res.statusCode);
          },
        );
        req.on("error", () => resolve(0));
        streams.push(req);
      }),
    );
  }
  const statuses = await Promise.race([
    Promise.all(opened),
    sleep(20000).then(() => []),
  ]);
  const call = await Promise.race([
    raw(port, {
      method: "POST",
      pathName: "/call/GetBootState",
      headers,
    }),
    sleep(15000).then(() => ({ status: "no answer" })),
  ]);
  check(
    statuses.length === 40 &&
      statuses.every((s) => s === 200) &&
      call.status === 200,
    `with 40 pages' streams held a call is answered (${statuses}; ${call.status})`,
  );
  for (const req of streams) req.destroy();
}

// The window's icon: the program's own, served without the cookie, named by the page and by
// its manifest.
async function icon(first) {
  const { port } = new URL(first.url);
  const own = { Host: `127.0.0.1:${port}` };
  const ico = await new Promise((resolve) => {
    http
      .get(
        {
          host: "127.0.0.1",
          port,
          path: "/favicon.ico",
          headers: own,
          agent: false,
        },
        (res) => {
          const parts = [];
          res.on("data", (c) => parts.push(c));
          res.on("end", () => resolve({ res, body: Buffer.concat(parts) }));
        },
      )
      .on("error", () => resolve({ res: {}, body: Buffer.alloc(0) }));
  });
  check(
    ico.res.statusCode === 200 &&
      ico.res.headers["content-type"] === "image/x-icon" &&
      ico.body.subarray(0, 4).equals(Buffer.from([0, 0, 1, 0])) &&
      ico.body.length > 1000,
    `the icon is served (${ico.res.statusCode}, ${ico.body.length} bytes)`,
  );
  const manifest = await raw(port, {
    pathName: "/manifest.webmanifest",
    headers: own,
  });
  const named = (() => {
    try {
      return JSON.parse(manifest.body);
    } catch {
      return {};
    }
  })();
  check(
    manifest.status === 200 &&
      named.name === "货栈宝 TallyBarn" &&
      named.icons?.[0]?.src === "/favicon.ico",
    `the manifest names the program and its icon (${manifest.body})`,
  );
  const links = await first.page.evaluate(() =>
    [...document.querySelectorAll("link[rel=icon], link[rel=manifest]")].map(
      (l) => l.getAttribute("href"),
    ),
  );
  check(
    links.includes("/favicon.ico") && links.includes("/manifest.webmanifest"),
    `the page names both (${links})`,
  );
}

// A start from another logon session of the same user (Wine has one session; the variable
// stands in for another): refused with a message box that says where the program runs,
// without opening a window.
async function otherSession() {
  const before = launches(state).length;
  const p = spawn(wineRun, [exe], {
    env: { ...env, TALLYBARN_SESSION_ID: "7" },
    stdio: ["ignore", "ignore", "pipe"],
  });
  children.push(p);
  let said = "";
  p.stderr.on("data", (c) => (said += c));
  const exited = new Promise((r) => p.on("exit", (code) => r(code)));
  await dismissBox("the other session's message box");
  const code = await Promise.race([
    exited,
    sleep(20000).then(() => "still running"),
  ]);
  check(
    code === 1 &&
      /另一个登录中运行（会话 \d+/.test(said) &&
      launches(state).length === before,
    `a start from another session is refused, saying where (${code}: ${said.trim()})`,
  );
}

// The program's own message box, answered with Return.
async function dismissBox(what, seen = () => {}) {
  const box = await until(what, () => programBox(), 30000).catch(() => "");
  check(Boolean(box), `${what} shows`);
  if (box) {
    await sleep(500);
    seen();
    pressOk(box);
  }
  return Boolean(box);
}

async function firstScreens(page) {
  await page.locator('input[placeholder="3-20 个字符，如 admin"]').waitFor();
  grab("wine-setup.png");
  await page.locator('input[placeholder="至少 6 位"]').fill("secret123");
  await page.locator('input[placeholder="请再次输入密码"]').fill("secret123");
  await page.getByRole("button", { name: /创建并登录/ }).click();
  await page.locator('input[placeholder="商品名称 / 编码搜索"]').waitFor();
  check(
    new URL(page.url()).pathname === "/inventory",
    "set-up leads to the inventory",
  );

  await page.goto(new URL("/goods", page.url()).href);
  await page.getByRole("button", { name: "+ 新增商品" }).click();
  await page
    .locator('.el-dialog input[placeholder="请输入商品名称"]')
    .fill("矿泉水");
  await page
    .locator(".el-dialog")
    .getByRole("button", { name: "保存" })
    .click();
  await page
    .locator("tr.el-table__row td", { hasText: "SP001" })
    .first()
    .waitFor();
  grab("wine-goods.png");
}

async function saleAndPrint(first) {
  const { page, browser } = first;
  const orderNo = await page.evaluate(async () => {
    const App = window.tallybarn.App;
    const [g] = await App.ListGoods({});
    await App.CreatePurchase({
      partnerId: 0,
      remark: "",
      items: [{ goodsId: g.id, num: 10, price: 1.5 }],
    });
    return (
      await App.CreateSale({
        partnerId: 0,
        remark: "",
        items: [{ goodsId: g.id, num: 3, price: 2.5 }],
      })
    ).orderNo;
  });
  check(
    /^CK\d{11}$/.test(orderNo),
    `a sale through the page's bridge (${orderNo})`,
  );
  await page.goto(new URL("/sale", page.url()).href);
  const cdp = await browser.newBrowserCDPSession();
  // Every toast the page shows, kept: the page may be held while it would be on screen.
  await page.evaluate(() => {
    window.toastsSeen = [];
    new MutationObserver(() => {
      for (const m of document.querySelectorAll(".el-message"))
        window.toastsSeen.push(m.textContent.trim());
    }).observe(document.body, { childList: true, subtree: true });
  });
  await page
    .locator("tr.el-table__row", { hasText: orderNo })
    .locator(".link-tag", { hasText: "打印" })
    .click();
  // print() holds the page until the preview closes, so the preview is looked for from the
  // browser's side, then closed with Escape (typed, as a user would), then the page asked.
  const preview = await until(
    "the browser's print preview",
    async () =>
      (await cdp.send("Target.getTargets")).targetInfos.find((t) =>
        t.url.startsWith("chrome://print"),
      ),
    20000,
  ).catch(() => null);
  check(Boolean(preview), "the fallback opened the browser's print preview");
  await sleep(2500);
  grab("wine-print-preview.png");
  const windows = xdo("search", "--onlyvisible", "--class", "chromium")
    .stdout.trim()
    .split("\n");
  if (windows[0]) xdo("windowfocus", windows[windows.length - 1]);
  xdo("key", "Escape");
  await until(
    "the preview to close",
    async () =>
      !(await cdp.send("Target.getTargets")).targetInfos.some((t) =>
        t.url.startsWith("chrome://print"),
      ),
    15000,
  ).catch(() => check(false, "the print preview closes on Escape"));
  const toasts = await page.evaluate(() => window.toastsSeen);
  check(
    toasts.includes("未检测到 Lodop 打印服务，已使用系统打印"),
    `the print fallback told the user (${[...new Set(toasts)]})`,
  );
  return orderNo;
}

// The window started with direct printing on: Edge's kiosk printing, so 打印小票 sends the
// receipt with no print preview, laid out on its 58 mm roll.
async function directReceipt(two, firstLaunch, secondLaunch, orderNo) {
  const args = (l) => fs.readFileSync(path.join(l, "args"), "utf8").split("\n");
  check(
    !args(firstLaunch).includes("--kiosk-printing") &&
      args(secondLaunch).includes("--kiosk-printing"),
    "the window after 直接打印到默认打印机 was turned on starts with kiosk printing",
  );
  const { page, browser } = two;
  const cdp = await browser.newBrowserCDPSession();
  await page.goto(new URL("/sale", page.url()).href);
  await page
    .locator("tr.el-table__row", { hasText: orderNo })
    .locator(".link-tag", { hasText: "详情" })
    .click();
  await page
    .locator(".order-detail")
    .getByRole("button", { name: "打印小票" })
    .click();
  await page
    .locator(".el-message", { hasText: "小票已发送到默认打印机" })
    .waitFor({ timeout: 20000 });
  const html = await page.evaluate(() => {
    const f = [...document.querySelectorAll("iframe")].find(
      (x) => x.style.left === "-10000px",
    );
    return f?.contentDocument?.documentElement.outerHTML ?? "";
  });
  check(
    html.includes("单号：" + orderNo) &&
      /@page \{ size: 58mm \d+mm; margin: 0; \}/.test(html),
    "the receipt is laid out on its 58 mm roll",
  );
  await sleep(3000);
  const preview = (await cdp.send("Target.getTargets")).targetInfos.some((t) =>
    t.url.startsWith("chrome://print"),
  );
  check(!preview, "and prints with no print preview");
  grab("wine-direct-receipt.png");
}

// Wine's own IFileSaveDialog, found by its title and answered by typing into it.
async function answerDialog(title, keys) {
  const found = await until(
    `the dialog ${title}`,
    () => xdo("search", "--onlyvisible", "--name", title).stdout.trim(),
    30000,
  );
  const wid = found.split("\n")[0];
  await sleep(800);
  // Xvfb has no window manager, so the focus is set directly, and keys go to the focused window
  // (Wine ignores keys sent to a window by XSendEvent).
  xdo("windowfocus", wid);
  await sleep(300);
  await keys(wid);
}

async function dialogs(page) {
  const target = path.join(exports, "goods.csv");
  const saving = page
    .evaluate(() => window.tallybarn.App.ExportGoodsCSV())
    .catch((e) => `failed: ${e.message}`);
  await answerDialog("导出商品档案", async (wid) => {
    grab("wine-save-dialog.png");
    xdo("key", "ctrl+a");
    xdo("type", "--delay", "20", onZ(target));
    xdo("key", "Return");
  });
  const answered = await saving;
  check(
    answered.toLowerCase() === onZ(target).toLowerCase(),
    `the save dialog answers the typed path (${answered})`,
  );
  const text = fs.existsSync(target) ? fs.readFileSync(target, "utf8") : "";
  check(
    text.includes("矿泉水"),
    "the export was written where the dialog said",
  );

  const cancelling = page
    .evaluate(() => window.tallybarn.App.ExportGoodsCSV())
    .catch((e) => `failed: ${e.message}`);
  await answerDialog("导出商品档案", async () => xdo("key", "Escape"));
  check((await cancelling) === "", "a cancelled dialog answers an empty path");
}

async function main() {
  killWine(prefix); // a run cut short may have left its programs
  const display = await startXvfb(
    work,
    { width: 1920, height: 1080 },
    children,
  );
  env = {
    ...process.env,
    DISPLAY: display,
    HOME: wineHome,
    WINEPREFIX: prefix,
    TALLYBARN_APPDATA: onZ(appdata),
    TALLYBARN_BROWSER: onZ(standin),
    TALLYBARN_STANDIN_SCRIPT: path.join(here, "standin_chromium.sh"),
    TALLYBARN_STANDIN_STATE: state,
  };
  useDisplay(env);
  // The prefix is made once, without a display; then a session on this display (its desktop
  // process shows the Windows dialogs), whose start takes Wine seconds.
  if (!fs.existsSync(prefix)) {
    spawnSync(wineRun, ["cmd.exe", "/c", "exit"], {
      env: { ...env, DISPLAY: "" },
      stdio: "ignore",
    });
    killWine(prefix);
  }
  spawnSync(wineRun, ["cmd.exe", "/c", "exit"], { env, stdio: "ignore" });

  const started = Date.now();
  const program = startProgram();
  let stderr = "";
  program.stderr.on("data", (c) => (stderr += c));
  const firstLaunch = await until(
    "the first window",
    () => launches(state)[0],
    90000,
  );
  const first = await attach(firstLaunch);
  await first.page
    .locator('input[placeholder="3-20 个字符，如 admin"]')
    .waitFor({ timeout: 60000 });
  console.log(
    `program: start to the set-up screen under Wine: ${Date.now() - started} ms`,
  );
  check(
    fs.existsSync(path.join(firstLaunch, "asked-profile")) &&
      fs
        .readFileSync(path.join(firstLaunch, "asked-profile"), "utf8")
        .includes("tallybarn\\browser"),
    "the window was asked for the profile in the storage folder",
  );

  await firstScreens(first.page);
  const [cookie] = (await first.context.cookies()).filter(
    (c) => c.name === "tallybarn",
  );
  await walls(first, cookie ?? {});
  await door(first);
  await manyPages(first, cookie ?? {});
  await icon(first);
  const orderNo = await saleAndPrint(first);
  await dialogs(first.page);

  // 直接打印到默认打印机 holds from the next window on: the second start's.
  await first.page.evaluate(() =>
    window.tallybarn.App.SavePrinterSettings({
      directPrint: "1",
      receiptWidth: "58",
    }),
  );
  // A second start: a new window onto the running program, then the second start ends.
  const second = startProgram();
  const code = await Promise.race([
    second.exited,
    sleep(30000).then(() => "still running"),
  ]);
  check(code === 0, `a second start ends at once (${code})`);
  const secondLaunch = await until(
    "the second window",
    () => launches(state)[1],
    30000,
  );
  const two = await attach(secondLaunch);
  check(
    two.url !== first.url && new URL(two.url).port === new URL(first.url).port,
    "the second window has a fresh secret on the same program",
  );
  // One program, one session: the second window opens where the first is logged in.
  await two.page.locator('input[placeholder="商品名称 / 编码搜索"]').waitFor();
  const boot = await two.page.evaluate(() =>
    window.tallybarn.App.GetBootState(),
  );
  check(
    boot.user?.username === "admin",
    "the second window shares the program and its session",
  );
  await directReceipt(two, firstLaunch, secondLaunch, orderNo);
  grab("wine-second-window.png");
  const running = execFileSync("ps", ["-eo", "args"])
    .toString()
    .split("\n")
    .filter((l) => /tallybarn\.exe/i.test(l) && !/wine-run/.test(l));
  check(running.length === 1, `one program runs (${running.length})`);
  await otherSession();

  // Closing every window ends the program within a few seconds.
  await quit(two.browser);
  await sleep(2000);
  check(
    program.exitCode === null,
    "the program outlives one of its two windows",
  );
  const closed = Date.now();
  await quit(first.browser);
  const exit = await Promise.race([
    program.exited,
    sleep(20000).then(() => "still running"),
  ]);
  check(
    exit === 0,
    `closing the last window ends the program (${exit}, ${Date.now() - closed} ms)`,
  );
  if (exit !== 0) {
    for (const l of launches(state))
      console.error(`program: ${l}: ${fs.readdirSync(l).join(" ")}`);
    console.error(
      execFileSync("ps", ["-eo", "pid,args"])
        .toString()
        .split("\n")
        .filter((x) => /standin|tallybarn|chromium --/.test(x))
        .map((x) => x.slice(0, 160))
        .join("\n"),
    );
  }
  check(
    !fs.existsSync(dbPath + "-wal") || fs.statSync(dbPath + "-wal").size === 0,
    "the WAL was folded in",
  );
  const sql = (q) => execFileSync("sqlite3", [dbPath, q]).toString().trim();
  check(sql("PRAGMA integrity_check") === "ok", "integrity_check");
  check(
    sql(`SELECT count(*) FROM sale_order WHERE order_no = '${orderNo}'`) ===
      "1",
    "the sale is there",
  );
  check(
    sql("SELECT stock_num FROM goods WHERE goods_code = 'SP001'") === "7.0",
    "the stock after the sale",
  );
  if (failures && stderr) console.error(stderr);

  await startupFailure();

  // The harness under the same Wine, for comparison: spawn to its login screen.
  await harnessFigure();
}

// A storage folder that cannot be made: a message box with the core's text, then exit code 1.
// Under a Chinese locale (built into the test's folder, as the machine may have none) the
// system's part of the text is the system's Chinese, not the C library's English.
async function startupFailure() {
  const blocked = path.join(work, "a-file");
  fs.writeFileSync(blocked, "");
  const locales = path.join(work, "locales");
  fs.mkdirSync(locales);
  const made = spawnSync(
    "localedef",
    ["-i", "zh_CN", "-f", "UTF-8", path.join(locales, "zh_CN.UTF-8")],
    { stdio: "ignore" },
  );
  const chinese =
    made.status === 0
      ? { LOCPATH: locales, LANG: "zh_CN.UTF-8", LC_ALL: "zh_CN.UTF-8" }
      : {};
  if (made.status !== 0) console.log("program: no zh_CN locale could be made");
  const p = spawn(wineRun, [exe], {
    env: {
      ...env,
      ...chinese,
      TALLYBARN_APPDATA: onZ(path.join(blocked, "below")),
    },
    stdio: ["ignore", "ignore", "pipe"],
  });
  children.push(p);
  let said = "";
  p.stderr.on("data", (c) => (said += c));
  const exited = new Promise((r) => p.on("exit", (code) => r(code)));
  await dismissBox("a start-up failure's message box", () =>
    grab("wine-startup-failure.png"),
  );
  const code = await Promise.race([
    exited,
    sleep(20000).then(() => "still running"),
  ]);
  check(code === 1, `and the program ends with exit code 1 (${code})`);
  check(launches(state).length === 2, "without opening a window");
  const reason = (said.match(/fatal: 创建数据目录失败: (.*)/) ?? [])[1] ?? "";
  check(
    made.status !== 0 ||
      (/\p{Script=Han}/u.test(reason) && !/[A-Za-z]{3}/.test(reason)),
    `the folder error is in the system's Chinese (${reason})`,
  );
}

async function harnessFigure() {
  const started = Date.now();
  const h = spawn(wineRun, [path.join(build, "tallybarn-harness.exe")], {
    env: { ...env, TALLYBARN_APPDATA: onZ(appdata) },
    stdio: ["ignore", "pipe", "ignore"],
  });
  children.push(h);
  const line = await new Promise((resolve) => {
    let buf = "";
    h.stdout.on("data", (c) => {
      buf += c;
      if (buf.includes("\n")) resolve(buf.split("\n")[0].trim());
    });
  });
  const url = line.split(" ")[1];
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox"],
  });
  const page = await browser.newPage();
  await page.goto(url);
  await page.locator('input[placeholder="请输入用户名"]').waitFor();
  console.log(
    `program: start to the login screen, harness under Wine with a headless Chromium: ${Date.now() - started} ms`,
  );
  await browser.close();
  h.kill("SIGINT");
}

process.on("unhandledRejection", (e) => {
  throw e;
});
try {
  await main();
} catch (e) {
  failures++;
  console.error("program: FAILED:", e);
  grab("wine-failure.png");
} finally {
  cleanUp({ prefix, children, state, work, name: "program" });
}
if (failures) {
  console.error(`program: ${failures} failure(s)`);
  process.exit(1);
}
console.log("program_check: the Windows program passed");
