#!/usr/bin/env python3
"""The setup program as a shop installs it, in a fresh Wine prefix: a silent install into
Program Files with its shortcuts, icon and Apps & Features entry; the installed program
starting (with a stand-in browser) and making its database; a silent uninstall that leaves no
installed file and keeps the data; and an upgrade from an older setup program, installed into
a folder of its own with /D=, that keeps the seeded database and the folder.

usage: installer_check.py path/to/TallyBarn-VERSION-win64.exe
The older setup program is made from the same build tree with CPack, under version 1.0.0.
"""
import hashlib
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
LOADER = Path("/usr/lib/wine/wine64") if Path("/usr/lib/wine/wine64").exists() else Path(
    shutil.which("wine64") or shutil.which("wine"))
SERVER = LOADER.parent / "wineserver" if (LOADER.parent / "wineserver").exists() else Path(
    shutil.which("wineserver"))
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\TallyBarn"
PRODUCT = "货栈宝 TallyBarn"
INSTALLED = ["tallybarn.exe", "libcrypt-2.dll", "tallybarn.ico", "LICENSE.txt",
             "third-party-notices.txt", "Uninstall.exe"]


def fail(message):
    raise AssertionError(message)


class Wine:
    """One private prefix; every run waits for the whole Wine session to end, since Wine
    writes its registry files only then and a silent uninstaller returns before its work."""

    def __init__(self, root, display):
        self.prefix = root / "wine"
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEARCH="win64",
                        WINEDEBUG="-all", DISPLAY=display,
                        # No Mono or Gecko prompts, and no .desktop files for the shortcuts
                        # written into $HOME by Wine's menu builder.
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.env.pop("TALLYBARN_APPDATA", None)
        self.run("wineboot", "--init")

    def run(self, *args, env=None, timeout=120):
        result = subprocess.run([str(LOADER), *args], env=dict(self.env, **(env or {})),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        subprocess.run([str(SERVER), "-w"], env=self.env, timeout=timeout)
        return result.returncode

    def path(self, windows_path):
        """The Linux path of C:\\... in this prefix."""
        drive, _, rest = windows_path.partition(":\\")
        if drive.upper() != "C":
            fail(f"not on C: {windows_path}")
        return self.prefix / "drive_c" / Path(*rest.split("\\"))

    def appdata(self):
        users = [p for p in (self.prefix / "drive_c" / "users").iterdir() if p.name != "Public"]
        return users[0] / "AppData" / "Roaming"

    def registry(self, hive, key):
        """The values of one key from system.reg or user.reg, decoded; None when absent."""
        text = (self.prefix / hive).read_text(encoding="utf-8", errors="replace")
        header = "[" + key.replace("\\", "\\\\") + "]"
        values = None
        for line in text.splitlines():
            if line.startswith("["):
                if values is not None:
                    break
                if line.split("]")[0] + "]" == header:
                    values = {}
            elif values is not None:
                m = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
                if m:
                    values[unescape(m.group(1))] = value_of(m.group(2))
        return values


def unescape(text):
    # Wine escapes non-ASCII as \xHHHH (up to four hex digits).
    return re.sub(r'\\x([0-9a-fA-F]{1,4})|\\(.)',
                  lambda m: chr(int(m.group(1), 16)) if m.group(1) else m.group(2), text)


def value_of(raw):
    if raw.startswith('"'):
        return unescape(raw[1:-1])
    if raw.startswith("dword:"):
        return int(raw[6:], 16)
    return raw


def digest(folder):
    """Every file under the folder with its SHA-256, to see that nothing changed."""
    return {str(p.relative_to(folder)): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted(folder.rglob("*")) if p.is_file()}


def older_setup(setup, work):
    build = setup.parent
    out = work / "older"
    subprocess.run(["cpack", "-G", "NSIS", "--config", str(build / "CPackConfig.cmake"),
                    "-B", str(out), "-D", "CPACK_PACKAGE_VERSION=1.0.0",
                    "-D", "CPACK_PACKAGE_FILE_NAME=TallyBarn-1.0.0-win64"],
                   check=True, capture_output=True, cwd=build)
    return out / "TallyBarn-1.0.0-win64.exe"


def stand_in_browser(work):
    """A Windows program that opens the page it is given (--app=URL), as a browser window
    does, then lives as long as a short browser session and ends, which ends the installed
    program too (it lives as long as its browser). A browser that ends without opening the
    page counts as one that failed to start, and the program would go on to the next one."""
    source = work / "idle_browser.c"
    source.write_text(r"""#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <wininet.h>
int main(void) {
  const char* app = strstr(GetCommandLineA(), "--app=");
  if (app) {
    char url[1024];
    app += 6;
    if (*app == '"') ++app;
    size_t n = strcspn(app, "\" ");
    if (n >= sizeof url) n = sizeof url - 1;
    memcpy(url, app, n);
    url[n] = 0;
    HINTERNET net = InternetOpenA("standin", INTERNET_OPEN_TYPE_DIRECT, NULL, NULL, 0);
    HINTERNET page = net ? InternetOpenUrlA(net, url, NULL, 0,
                                            INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0)
                         : NULL;
    if (page) {
      char buf[4096];
      DWORD got;
      while (InternetReadFile(page, buf, sizeof buf, &got) && got) {
      }
      InternetCloseHandle(page);
    }
    if (net) InternetCloseHandle(net);
  }
  char s[16];
  DWORD n = GetEnvironmentVariableA("STANDIN_SECONDS", s, sizeof s);
  Sleep(n && n < sizeof s ? atoi(s) * 1000 : 8000);
  return 0;
}
""")
    exe = work / "idle_browser.exe"
    subprocess.run(["x86_64-w64-mingw32-gcc-posix", "-static", "-O1", str(source), "-o",
                    str(exe), "-lwininet"], check=True)
    return "Z:" + str(exe).replace("/", "\\")


def check_file_properties(setup, version):
    """The setup program's version resource, as Explorer's Details tab shows it."""
    data = setup.read_bytes()
    for key, value in [("ProductName", PRODUCT), ("ProductVersion", version),
                       ("FileVersion", version), ("CompanyName", "TallyBarn")]:
        found = None
        for start in range(2):  # the resource's UTF-16 may sit at an odd offset
            text = data[start:].decode("utf-16-le", errors="replace")
            found = found or re.search(re.escape(key) + "\0+([^\0]*)\0", text)
        if not found or found.group(1) != value:
            fail(f"setup program's {key}: got {found and found.group(1)!r}, want {value!r}")


def check_installed(wine, folder, version, mode="AllUsers"):
    for name in INSTALLED:
        if not (wine.path(folder) / name).is_file():
            fail(f"not installed: {folder}\\{name}")
    hive = "system.reg" if mode == "AllUsers" else "user.reg"
    entry = wine.registry(hive, UNINSTALL_KEY)
    if entry is None:
        fail(f"no uninstall entry in {hive}")
    want = {"DisplayName": PRODUCT, "DisplayVersion": version, "Publisher": "TallyBarn",
            "DisplayIcon": folder + "\\tallybarn.ico", "InstallLocation": folder,
            "QuietUninstallString": f'"{folder}\\Uninstall.exe" /{mode} /S'}
    for name, value in want.items():
        if entry.get(name) != value:
            fail(f"uninstall entry {name}: got {entry.get(name)!r}, want {value!r}")
    size = entry.get("EstimatedSize")
    if not isinstance(size, int) or size < 1000:
        fail(f"uninstall entry EstimatedSize (KiB): {size!r}")
    return entry


def check_removed(wine, folder, data, data_before):
    if wine.path(folder).exists():
        left = sorted(str(p) for p in wine.path(folder).rglob("*"))
        fail(f"{folder} is still there after the uninstall: {left}")
    for link in shortcuts(wine):
        if link.exists():
            fail(f"shortcut left behind: {link}")
    if wine.registry("system.reg", UNINSTALL_KEY) is not None:
        fail("the uninstall entry is still there")
    if digest(data) != data_before:
        fail("the uninstall changed the data folder")


def shortcuts(wine):
    return [wine.path(r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs") / f"{PRODUCT}.lnk",
            wine.path(r"C:\users\Public\Desktop") / f"{PRODUCT}.lnk"]


def main():
    setup = Path(sys.argv[1]).resolve()
    version = re.match(r"TallyBarn-(.+)-win64\.exe$", setup.name).group(1)
    check_file_properties(setup, version)
    print("installer: the setup program's file properties: ok")
    with tempfile.TemporaryDirectory(prefix="tallybarn-installer.") as tmp:
        work = Path(tmp)
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24",
                                 "-nolisten", "tcp"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        try:
            display = ":" + xvfb.stdout.readline().decode().strip()
            wine = Wine(work, display)
            older = older_setup(setup, work)
            browser = stand_in_browser(work)
            data = wine.appdata() / "tallybarn"

            # A fresh install, as a double click with every default would make it.
            program_files = r"C:\Program Files\TallyBarn"
            if wine.run(str(setup), "/S") != 0:
                fail("the silent install failed")
            check_installed(wine, program_files, version)
            for link in shortcuts(wine):
                if not link.is_file() or not link.read_bytes().startswith(b"L\0\0\0"):
                    fail(f"no shortcut {link}")
            print("installer: silent install into Program Files with shortcuts and entry: ok")
            # libxcrypt is LGPL: the program must load it from the DLL a user can replace.
            imports = subprocess.run(["x86_64-w64-mingw32-objdump", "-p",
                                      str(wine.path(program_files) / "tallybarn.exe")],
                                     capture_output=True, text=True, check=True).stdout
            if "DLL Name: libcrypt-2.dll" not in imports:
                fail("tallybarn.exe does not load libcrypt-2.dll")

            # The installed program starts, makes its database and ends with its browser.
            wine.run(str(wine.path(program_files) / "tallybarn.exe"),
                     env={"TALLYBARN_BROWSER": browser}, timeout=90)
            db = data / "tallybarn.db"
            if not db.is_file() or not db.read_bytes().startswith(b"SQLite format 3\0"):
                fail(f"the installed program made no database at {db}")
            print("installer: the installed program starts and makes its database: ok")

            # While the program runs, the uninstaller stops before it removes anything.
            running = subprocess.Popen(
                [str(LOADER), str(wine.path(program_files) / "tallybarn.exe")],
                env=dict(wine.env, TALLYBARN_BROWSER=browser, STANDIN_SECONDS="20"),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wal = data / "tallybarn.db-wal"  # there while the program has the database open
            for _ in range(600):
                if wal.exists() or running.poll() is not None:
                    break
                time.sleep(0.1)
            if not wal.exists():
                fail("the installed program did not start a second time")
            wine.run(str(wine.path(program_files) / "Uninstall.exe"), "/S")
            running.wait(timeout=90)
            subprocess.run([str(SERVER), "-w"], env=wine.env, timeout=120)
            check_installed(wine, program_files, version)
            print("installer: the uninstaller leaves a running program alone: ok")

            before = digest(data)
            if wine.run(str(wine.path(program_files) / "Uninstall.exe"), "/S") != 0:
                fail("the silent uninstall failed")
            check_removed(wine, program_files, data, before)
            print("installer: silent uninstall removes every file and keeps the data: ok")

            # An older version in a folder of its own, with data worth keeping, then the
            # upgrade: no /D=, so it finds the folder from the earlier install.
            shop = r"C:\Shop\TallyBarn"
            if wine.run(str(older), "/S", "/D=" + shop) != 0:
                fail("the older version's silent install failed")
            check_installed(wine, shop, "1.0.0")
            with sqlite3.connect(db) as conn:
                conn.execute("CREATE TABLE upgrade_marker(note TEXT)")
                conn.execute("INSERT INTO upgrade_marker VALUES ('kept')")
            conn.close()
            (data / "backups").mkdir(exist_ok=True)
            shutil.copy(db, data / "backups" / "tallybarn-20261220.db")
            seeded = digest(data)
            if wine.run(str(setup), "/S") != 0:
                fail("the upgrade failed")
            check_installed(wine, shop, version)
            if wine.path(program_files).exists():
                fail("the upgrade installed into Program Files, not the earlier folder")
            if digest(data) != seeded:
                fail("the upgrade changed the data folder")
            print("installer: an upgrade over 1.0.0 keeps the folder and the data: ok")

            if wine.run(str(wine.path(shop) / "Uninstall.exe"), "/S") != 0:
                fail("the silent uninstall after the upgrade failed")
            check_removed(wine, shop, data, seeded)
            print("installer: uninstall after the upgrade: ok")

            # An install just for this user: their own programs folder and registry.
            if wine.run(str(setup), "/S", "/CurrentUser") != 0:
                fail("the per-user install failed")
            local = wine.appdata().parent / "Local" / "Programs" / "TallyBarn"
            mine = "C:\\" + str(local.relative_to(wine.prefix / "drive_c")).replace("/", "\\")
            check_installed(wine, mine, version, mode="CurrentUser")
            menu = wine.appdata() / "Microsoft" / "Windows" / "Start Menu" / "Programs"
            if not (menu / f"{PRODUCT}.lnk").is_file():
                fail(f"no shortcut in the user's own Start menu {menu}")
            if wine.registry("system.reg", UNINSTALL_KEY) is not None:
                fail("a per-user install wrote a per-machine uninstall entry")
            if wine.run(str(local / "Uninstall.exe"), "/CurrentUser", "/S") != 0:
                fail("the per-user uninstall failed")
            if local.exists() or (menu / f"{PRODUCT}.lnk").exists():
                fail("the per-user uninstall left files behind")
            if wine.registry("user.reg", UNINSTALL_KEY) is not None:
                fail("the per-user uninstall entry is still there")
            print("installer: an install just for this user, and its uninstall: ok")
        finally:
            xvfb.kill()
            xvfb.wait()


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print(f"installer: FAILED: {e}", file=sys.stderr)
        sys.exit(1)
