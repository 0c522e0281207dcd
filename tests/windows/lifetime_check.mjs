// tallybarn.exe under Wine on a private 1366×768 Xvfb, as a small shop screen: how long the
// program lives and where its window goes, with standin_browser.exe playing the browsers a
// shop PC may have (one that fails at start, one that hands its window over with exit code 24,
// an Edge whose profile folder a policy sets) and a Windows window that owns the dialogs.
//
// Each case is one start of the program on a storage folder of its own:
// - a failing browser: the next one opens the window, sized to fit at 96 DPI; closing it ends
//   the program;
// - no browser left and no default browser: a message box says so;
// - a hand-over at 120 DPI: the window fits; the page, frozen (no timer runs at all, which is
//   more than the throttling of a minimised window) for longer than twice the silence rule,
//   keeps the program alive and working; closing the window ends it;
// - Edge under a UserDataDir policy: Chrome is preferred; Edge alone is watched by the page;
// - the dialogs belong to the app window.
//
// usage: node tests/windows/lifetime_check.mjs ABS_BUILD_WINDOWS_DIR [CASE...]
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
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
const only = process.argv.slice(3);
if (!build) throw new Error("usage: lifetime_check.mjs ABS_BUILD_WINDOWS_DIR");
const wineRun = path.join(root, "scripts/wine-run");
const exe = path.join(build, "tallybarn.exe");
const standin = path.join(build, "standin_browser.exe");
const onZ = (p) => "Z:" + p.replaceAll("/", "\\");

const work = fs.mkdtempSync(path.join(os.tmpdir(), "tallybarn-life-"));
const state = path.join(work, "launches");
fs.mkdirSync(state);
// A prefix of the test's own: its registry changes (DPI, policies, no default browser) stay
// away from the other Wine tests.
const prefix = path.join(build, "wine-life");
const wineHome = path.join(build, "wine-life-home");
fs.mkdirSync(wineHome, { recursive: true });
const screen = { width: 1366, height: 768 };

const children = [];
let failures = 0;
function check(ok, what) {
  if (ok) {
    console.log(`lifetime: ${what}: ok`);
  } else {
    failures++;
    console.error(`lifetime: FAILED: ${what}`);
  }
}

let env;
function wine(...args) {
  return spawnSync(wineRun, args, { env, encoding: "utf8" });
}
function reg(...args) {
  const r = wine("reg", ...args);
  if (r.status !== 0) throw new Error(`reg ${args.join(" ")}: ${r.stderr}`);
}
// One start of the program on a storage folder of its own; its log is its standard error.
function startProgram(name, extra = {}) {
  const appdata = path.join(work, name);
  fs.mkdirSync(appdata);
  const p = spawn(wineRun, [exe], {
    env: { ...env, TALLYBARN_APPDATA: onZ(appdata), ...extra },
    stdio: ["ignore", "ignore", "pipe"],
  });
  children.push(p);
  p.log = "";
  p.stderr.on("data", (c) => (p.log += c));
  p.exited = new Promise((r) => p.on("exit", (code) => r(code)));
  p.exitedWithin = (ms) =>
    Promise.race([p.exited, sleep(ms).then(() => "still running")]);
  return p;
}

const nextLaunch = async (before, what) =>
  until(what, () => launches(state)[before], 90000);

async function attach(launch) {
  const { browser, page } = await connect(chromium, launch);
  await page.waitForFunction(() => window.tallybarn?.App, null, {
    timeout: 60000,
  });
  return { browser, page };
}

// The window's place as the program asked for it, from the arguments the browser got.
function askedBounds(launch) {
  const args = fs.readFileSync(path.join(launch, "args"), "utf8").split("\n");
  const pair = (name) =>
    args
      .find((a) => a.startsWith(`--${name}=`))
      ?.split("=")[1]
      .split(",")
      .map(Number) ?? [];
  const [width, height] = pair("window-size");
  const [x, y] = pair("window-position");
  return { x, y, width, height, args };
}

// The case of a 1366×768 screen: the asked bounds are the ones the fit rule gives for the
// screen at `dpi` (the whole screen is the work area under Wine without a task bar), and the
// real window lies inside the screen.
async function windowFits(launch, browser, page, dpi, want) {
  const asked = askedBounds(launch);
  check(
    asked.width === want.width &&
      asked.height === want.height &&
      asked.x === want.x &&
      asked.y === want.y,
    `at ${dpi} DPI the window is asked for ${asked.width}x${asked.height}+${asked.x}+${asked.y} (want ${want.width}x${want.height}+${want.x}+${want.y})`,
  );
  const cdp = await page.context().newCDPSession(page);
  const { bounds } = await cdp.send("Browser.getWindowForTarget");
  check(
    bounds.left >= 0 &&
      bounds.top >= 0 &&
      bounds.left + bounds.width <= screen.width &&
      bounds.top + bounds.height <= screen.height,
    `the window lies inside the ${screen.width}x${screen.height} screen (${JSON.stringify(bounds)})`,
  );
  check(
    asked.args.includes("--disable-background-mode"),
    "background apps cannot keep the browser alive",
  );
  void browser;
}

async function failingBrowserThenNext() {
  const before = launches(state).length;
  const p = startProgram("next", {
    TALLYBARN_BROWSER: `${onZ(path.join(work, "broken_browser.exe"))}|${onZ(standin)}`,
  });
  const launch = await nextLaunch(before, "the next browser's window");
  const { browser, page } = await attach(launch);
  check(
    /broken_browser\.exe ended with code 7/.test(p.log) &&
      /broken_browser\.exe failed before its page came/.test(p.log),
    "a browser that ends at start with another code counts as failed",
  );
  check(
    fs
      .readFileSync(path.join(launch, "exe"), "utf8")
      .endsWith("standin_browser.exe"),
    "and the next browser opens the window",
  );
  await windowFits(launch, browser, page, 96, {
    x: 33,
    y: 16,
    width: 1300,
    height: 736,
  });
  const closed = Date.now();
  await quit(browser);
  const code = await p.exitedWithin(30000);
  check(
    code === 0,
    `closing its window ends the program (${code}, ${Date.now() - closed} ms)`,
  );
}

async function noBrowserLeft() {
  const before = launches(state).length;
  const broken = onZ(path.join(work, "broken_browser.exe"));
  const p = startProgram("none", {
    TALLYBARN_BROWSER: `${broken}|${onZ(path.join(work, "broken_other.exe"))}`,
  });
  const box = await until("the message box", () => programBox(), 60000).catch(
    () => "",
  );
  check(Boolean(box), "with no browser left, a message box shows");
  if (box) {
    await sleep(500);
    pressOk(box);
  }
  const code = await p.exitedWithin(30000);
  check(
    /told: 找不到可以打开货栈宝页面的浏览器/.test(p.log) &&
      /broken_other\.exe failed before its page came/.test(p.log) &&
      /the default browser did not open/.test(p.log) &&
      code === 0 &&
      launches(state).length === before,
    `it says so and ends, having tried both and the default browser (${code})`,
  );
  if (failures) console.error(p.log);
}

async function handOverAndFrozenPage() {
  // The screen at 125 %: Wine's DPI is read when its session starts.
  reg(
    "add",
    "HKCU\\Control Panel\\Desktop",
    "/v",
    "LogPixels",
    "/t",
    "REG_DWORD",
    "/d",
    "120",
    "/f",
  );
  killWine(prefix);
  wine("cmd.exe", "/c", "exit");
  const silence = 60;
  const before = launches(state).length;
  const p = startProgram("handover", {
    TALLYBARN_STANDIN_HANDOVER: "1",
    TALLYBARN_SILENCE_SECONDS: String(silence),
    // Chromium's own throttling of hidden pages, made short; the frozen page below runs no
    // timer at all.
    TALLYBARN_CHROMIUM_FLAGS:
      "--enable-features=IntensiveWakeUpThrottling:grace_period_seconds/10",
  });
  const launch = await nextLaunch(before, "the handed-over window");
  const { browser, page } = await attach(launch);
  await windowFits(launch, browser, page, 120, {
    x: 16,
    y: 16,
    width: 1060,
    height: 582,
  });
  await until("the page's signal", () => /presence held \(1\)/.test(p.log));
  check(
    /ended with code 24/.test(p.log) &&
      /lifetime: the page's signal, since the browser handed its window over/.test(
        p.log,
      ),
    "exit code 24 switches to the page's signal",
  );
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Page.setWebLifecycleState", { state: "frozen" });
  const frozenFor = (2 * silence + 30) * 1000;
  const ended = await p.exitedWithin(frozenFor);
  check(
    ended === "still running",
    `a page frozen for ${frozenFor / 1000} s (the silence rule is ${silence} s) keeps the program (${ended})`,
  );
  await cdp.send("Page.setWebLifecycleState", { state: "active" });
  const boot = await page
    .evaluate(() => window.tallybarn.App.GetBootState())
    .catch((e) => ({ error: e.message }));
  check(
    boot?.appName === "货栈宝 TallyBarn",
    `and working after it (${JSON.stringify(boot)})`,
  );
  const closed = Date.now();
  await quit(browser);
  const code = await p.exitedWithin(60000);
  check(
    code === 0 && /no page is open any more/.test(p.log),
    `closing the window ends the program (${code}, ${Date.now() - closed} ms)`,
  );
  if (failures) console.error(p.log);
  reg("delete", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/f");
  killWine(prefix);
  wine("cmd.exe", "/c", "exit");
}

async function edgeUnderPolicy() {
  const policy = "HKCU\\Software\\Policies\\Microsoft\\Edge";
  reg("add", policy, "/v", "UserDataDir", "/d", "C:\\EdgeProfiles", "/f");
  const edge = onZ(path.join(work, "Edge", "msedge.exe"));
  const chrome = onZ(path.join(work, "Chrome", "chrome.exe"));
  try {
    let before = launches(state).length;
    const both = startProgram("policy-both", {
      TALLYBARN_BROWSER: `${edge}|${chrome}`,
    });
    let launch = await nextLaunch(before, "the policy case's window");
    let { browser } = await attach(launch);
    check(
      fs
        .readFileSync(path.join(launch, "exe"), "utf8")
        .endsWith("chrome.exe") &&
        /msedge\.exe \(a policy sets its profile folder/.test(both.log),
      "Edge's UserDataDir policy makes Chrome the first choice, and the log says so",
    );
    await quit(browser);
    check(
      (await both.exitedWithin(30000)) === 0,
      "Chrome's window closed ends that program",
    );

    before = launches(state).length;
    const alone = startProgram("policy-edge", { TALLYBARN_BROWSER: edge });
    launch = await nextLaunch(before, "Edge's window under the policy");
    ({ browser } = await attach(launch));
    await until("the page's signal", () =>
      /presence held \(1\)/.test(alone.log),
    );
    check(
      /lifetime: the page's signal, since its profile folder is set by a policy/.test(
        alone.log,
      ),
      "Edge alone under the policy is watched by the page's signal",
    );
    await quit(browser);
    check(
      (await alone.exitedWithin(60000)) === 0 &&
        /no page is open any more/.test(alone.log),
      "and its window closed ends the program",
    );
  } finally {
    reg("delete", policy, "/f");
  }
}

async function dialogOwner() {
  const before = launches(state).length;
  const p = startProgram("owner", { TALLYBARN_STANDIN_WINDOW: "1" });
  const launch = await nextLaunch(before, "the owner case's window");
  const { browser, page } = await attach(launch);
  await page.evaluate(async () => {
    await window.tallybarn.App.CreateAdmin("admin", "secret123");
    await window.tallybarn.App.Login("admin", "secret123");
  });
  const owner = await until(
    "the stand-in's own window",
    () => xdo("search", "--name", "^standin-owner$").stdout.trim(),
    30000,
  );
  const saving = page
    .evaluate(() => window.tallybarn.App.ExportGoodsCSV())
    .catch((e) => `failed: ${e.message}`);
  const dialog = await until(
    "the save dialog",
    () =>
      xdo("search", "--onlyvisible", "--name", "导出商品档案").stdout.trim(),
    30000,
  ).catch(() => "");
  const transient = dialog
    ? spawnSync("xprop", ["-id", dialog.split("\n")[0], "WM_TRANSIENT_FOR"], {
        env,
        encoding: "utf8",
      }).stdout
    : "";
  const ownerId = Number(owner.split("\n")[0]);
  const named = Number((transient.match(/window id # (0x[0-9a-f]+)/) ?? [])[1]);
  check(
    Boolean(dialog) && named === ownerId,
    `the save dialog belongs to the app window (${transient.trim()}; the window is 0x${ownerId.toString(16)})`,
  );
  if (dialog) {
    xdo("windowfocus", dialog.split("\n")[0]);
    await sleep(300);
    xdo("key", "Escape");
  }
  const answered = await saving;
  check(
    answered === "",
    `and cancelling it answers an empty path (${answered})`,
  );
  await quit(browser);
  check((await p.exitedWithin(30000)) === 0, "the owner case ends");
}

async function main() {
  killWine(prefix);
  const display = await startXvfb(work, screen, children);
  env = {
    ...process.env,
    DISPLAY: display,
    HOME: wineHome,
    WINEPREFIX: prefix,
    TALLYBARN_STANDIN_SCRIPT: path.join(here, "standin_chromium.sh"),
    TALLYBARN_STANDIN_STATE: state,
    TALLYBARN_BROWSER: onZ(standin),
  };
  useDisplay(env);
  if (!fs.existsSync(prefix)) {
    spawnSync(wineRun, ["cmd.exe", "/c", "exit"], {
      env: { ...env, DISPLAY: "" },
      stdio: "ignore",
    });
    killWine(prefix);
  }
  wine("cmd.exe", "/c", "exit");
  // No default browser in this prefix: Wine's would hand the page to the machine's own.
  reg(
    "add",
    "HKLM\\Software\\Classes\\http\\shell\\open\\command",
    "/ve",
    "/d",
    '"C:\\no-browser\\none.exe" "%1"',
    "/f",
  );
  for (const [dir, name] of [
    ["", "broken_browser.exe"],
    ["", "broken_other.exe"],
    ["Edge", "msedge.exe"],
    ["Chrome", "chrome.exe"],
  ]) {
    fs.mkdirSync(path.join(work, dir), { recursive: true });
    fs.copyFileSync(standin, path.join(work, dir, name));
  }

  const cases = {
    failingBrowserThenNext,
    noBrowserLeft,
    edgeUnderPolicy,
    dialogOwner,
    handOverAndFrozenPage,
  };
  for (const [name, run] of Object.entries(cases)) {
    if (only.length && !only.includes(name)) continue;
    const before = failures;
    await run();
    if (failures > before) {
      for (const c of children.filter((c) => c.log && !c.shown)) {
        console.error(c.log);
        c.shown = true;
      }
    }
  }
}

process.on("unhandledRejection", (e) => {
  throw e;
});
try {
  await main();
} catch (e) {
  failures++;
  console.error("lifetime: FAILED:", e);
  for (const c of children) if (c.log) console.error(c.log);
} finally {
  cleanUp({ prefix, children, state, work, name: "lifetime" });
}
if (failures) {
  console.error(`lifetime: ${failures} failure(s)`);
  process.exit(1);
}
console.log("lifetime_check: the program's lifetime and window passed");
