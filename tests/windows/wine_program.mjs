// What the checks of tallybarn.exe under Wine share: waiting, the private Xvfb, the launch
// folders standin_browser.exe writes, xdotool on that display, and ending what a run started.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export async function until(what, fn, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// A display of the check's own; the Xvfb is added to `children` so the check's end kills it.
export function startXvfb(work, { width, height }, children) {
  const fdFile = path.join(work, "display");
  const out = fs.openSync(fdFile, "w");
  const x = spawn(
    "Xvfb",
    [
      "-displayfd",
      "3",
      "-screen",
      "0",
      `${width}x${height}x24`,
      "-nolisten",
      "tcp",
    ],
    { stdio: ["ignore", "ignore", "ignore", out] },
  );
  children.push(x);
  return until("Xvfb", () => {
    const n = fs.readFileSync(fdFile, "utf8").trim();
    return n ? ":" + n : null;
  });
}

// The environment xdotool and xprop run in: the check's display, known once Xvfb is up.
let displayEnv;
export function useDisplay(env) {
  displayEnv = env;
}
export function xdo(...args) {
  return spawnSync("xdotool", args, {
    env: displayEnv,
    encoding: "utf8",
    timeout: 60000,
  });
}
// Clicks the one button of a message box, at the middle of its bottom row (Wine's box does not
// always take the keyboard's Return).
export function pressOk(box) {
  const w = box.split("\n")[0];
  const geometry = xdo("getwindowgeometry", "--shell", w).stdout;
  const size = (name) => Number((geometry.match(`${name}=(\\d+)`) ?? [])[1]);
  xdo(
    "mousemove",
    "--window",
    w,
    String(Math.round(size("WIDTH") / 2)),
    String(size("HEIGHT") - 22),
    "click",
    "1",
  );
}

// A message box of the program: a visible window titled as the program whose class is Wine's
// for tallybarn.exe (the app window has the same title, but it is Chromium's).
export function programBox() {
  return xdo("search", "--onlyvisible", "--name", "^货栈宝 TallyBarn$")
    .stdout.trim()
    .split("\n")
    .filter(
      (w) =>
        w &&
        spawnSync("xprop", ["-id", w, "WM_CLASS"], {
          env: displayEnv,
          encoding: "utf8",
        }).stdout.includes('"tallybarn.exe"'),
    )
    .join("\n");
}

// Ends every Windows process of a prefix.
export function killWine(prefix) {
  for (const server of [
    "/usr/lib/wine/wineserver64",
    "/usr/lib/wine/wineserver",
    "wineserver",
  ]) {
    if (
      spawnSync(server, ["-k"], { env: { ...process.env, WINEPREFIX: prefix } })
        .error === undefined
    )
      break;
  }
}

// The launch folders the stand-in made in `state`, oldest first.
export function launches(state) {
  return fs
    .readdirSync(state)
    .map((id) => path.join(state, id))
    .filter((d) => fs.existsSync(path.join(d, "url")))
    .sort((a, b) => fs.statSync(a).mtimeMs - fs.statSync(b).mtimeMs);
}

// The browser of a launch over CDP, and its app page.
export async function connect(chromium, launch) {
  const portFile = path.join(launch, "profile", "DevToolsActivePort");
  const port = await until("DevToolsActivePort", () =>
    fs.existsSync(portFile)
      ? fs.readFileSync(portFile, "utf8").split("\n")[0]
      : null,
  );
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const context = browser.contexts()[0];
  const page = await until("the app page", () =>
    context.pages().find((p) => p.url().startsWith("http://127.0.0.1:")),
  );
  return { browser, context, page };
}

// Ends the whole Chromium, as closing its window does (close() only lets go of it).
export async function quit(browser) {
  const cdp = await browser.newBrowserCDPSession();
  await cdp.send("Browser.close").catch(() => {});
}

// The end of a check: the prefix's programs, its own children, the Chromiums by the process
// ids their script wrote, then its work folder.
export function cleanUp({ prefix, children, state, work, name }) {
  killWine(prefix);
  for (const c of children) c.kill("SIGKILL");
  for (const l of fs.existsSync(state) ? fs.readdirSync(state) : []) {
    const pidFile = path.join(state, l, "pid");
    if (fs.existsSync(pidFile)) {
      try {
        process.kill(Number(fs.readFileSync(pidFile, "utf8")), "SIGKILL");
      } catch {
        // already ended
      }
    }
  }
  try {
    fs.rmSync(work, {
      recursive: true,
      force: true,
      maxRetries: 5,
      retryDelay: 500,
    });
  } catch (e) {
    console.error(`${name}: could not remove ${work}: ${e.message}`);
  }
}
