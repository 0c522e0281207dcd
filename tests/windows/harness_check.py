#!/usr/bin/env python3
"""The Windows harness (tallybarn-harness.exe under Wine) driven from Linux: the ready line,
the token, calls, a CSV export and backups through the scripted dialogs (each replacing the
file of the one before), a restore, data kept under the folder standing for %APPDATA%, bcrypt
hashes made on one side and checked on the other, and the stops on Ctrl+C and SIGTERM.

usage: harness_check.py path/to/tallybarn-harness.exe
"""
import json
import os
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import urllib.error
import urllib.request
import warnings
from pathlib import Path

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import crypt  # Linux's libxcrypt, the library the Linux build hashes with

WINE_RUN = Path(__file__).resolve().parents[2] / "scripts" / "wine-run"
READY = re.compile(r"^TALLYBARN_HARNESS http://127\.0\.0\.1:(\d+) ([0-9a-f]{32})$")


def fail(message):
    raise AssertionError(message)


def expect_equal(got, want, what):
    if got != want:
        fail(f"{what}: got {got!r}, want {want!r}")


class Harness:
    def __init__(self, exe, appdata, extra_env=None):
        env = dict(os.environ, **(extra_env or {}))
        # Wine puts its own profile folder into APPDATA; the harness takes this one instead.
        env["TALLYBARN_APPDATA"] = "Z:" + str(appdata).replace("/", "\\")
        self.proc = subprocess.Popen([str(WINE_RUN), str(exe)], stdout=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, env=env)
        line = []
        reader = threading.Thread(target=lambda: line.append(self.proc.stdout.readline()))
        reader.start()
        reader.join(90)  # the first run also creates the Wine prefix
        if not line:
            self.proc.kill()
            fail("no ready line within 90 s")
        text = line[0].decode("utf-8")
        if not text.endswith("\r\n"):
            fail(f"a Windows console line ends with CR LF: {text!r}")
        m = READY.match(text.rstrip("\r\n"))
        if not m:
            fail(f"unexpected ready line {text!r}")
        self.url = f"http://127.0.0.1:{m.group(1)}"
        self.token = m.group(2)

    def request(self, method, path, body=None, token=True):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + self.token
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, headers=headers, method=method)
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def call(self, op, *args):
        status, body = self.request("POST", "/call/" + op, list(args))
        expect_equal(status, 200, op + " status")
        reply = json.loads(body)
        if "error" in reply:
            fail(f"{op} failed: {reply['error']}")
        return reply["result"]

    def error_of(self, op, *args):
        status, body = self.request("POST", "/call/" + op, list(args))
        reply = json.loads(body)
        if "error" not in reply:
            fail(f"{op} should have failed, answered {reply!r}")
        return reply["error"]

    def with_dialog(self, answer, op, *args):
        status, _ = self.request("POST", "/dialog", {"answer": answer})
        expect_equal(status, 200, "queueing a dialog answer")
        return self.call(op, *args)

    # Wine turns SIGINT into the console's Ctrl+C, which the harness answers by stopping its
    # server and ending normally; SIGTERM ends a Wine process outright.
    def stop(self, sig, want_code):
        self.proc.send_signal(sig)
        try:
            code = self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            fail(f"the harness did not end within 20 s of signal {sig}")
        expect_equal(code, want_code, f"exit code after signal {sig}")


def rows(db, sql):
    with sqlite3.connect(f"file:{db}?immutable=1", uri=True) as conn:
        return conn.execute(sql).fetchall()


def main(exe):
    with tempfile.TemporaryDirectory(prefix="tallybarn-win-") as tmp:
        tmp = Path(tmp)
        appdata = tmp / "应用数据"
        out = tmp / "导出"
        out.mkdir()
        live = appdata / "tallybarn" / "tallybarn.db"

        h = Harness(exe, appdata)
        try:
            status, page = h.request("GET", "/", token=False)
            expect_equal(status, 200, "the bundle")
            if b"<script>" not in page:
                fail("the page lacks the bridge script")
            status, _ = h.request("POST", "/call/GetBootState", [], token=False)
            expect_equal(status, 401, "a call without the token")
            expect_equal(h.call("GetBootState")["hasUser"], False, "a fresh folder has no user")

            h.call("CreateAdmin", "boss", "secret1")
            expect_equal(h.call("Login", "boss", "secret1")["role"], "admin", "login")
            h.call("SaveGoods", {"goodsCode": "SP001", "name": "螺丝", "unit": "盒",
                                 "costPrice": 12.5, "salePrice": 20, "warnStock": 0.125})

            csv_path = str(out / "商品档案.csv")
            expect_equal(h.with_dialog(csv_path, "ExportGoodsCSV"), csv_path, "export answer")
            first_backup = str(out / "备份.db")
            expect_equal(h.with_dialog(first_backup, "BackupDatabase"), first_backup, "backup")

            # The second export and backup replace the files of the first.
            h.call("SaveGoods", {"goodsCode": "SP002", "name": "螺母", "costPrice": 0.375})
            h.with_dialog(csv_path, "ExportGoodsCSV")
            text = Path(csv_path).read_text(encoding="utf-8-sig")
            lines = text.splitlines()
            expect_equal(lines[0].split(",")[:2], ["商品编码", "商品名称"], "CSV heading")
            # Numbers in the C locale: a point, two decimals where there is a fraction.
            expect_equal(lines[1:], ["SP001,螺丝,,盒,12.50,20,0.12,,",
                                     "SP002,螺母,,件,0.38,0,0,,"], "CSV rows")
            second_backup = str(out / "备份-2.db")
            Path(second_backup).write_bytes(b"an older file of that name")
            h.with_dialog(second_backup, "BackupDatabase")
            expect_equal(rows(second_backup, "SELECT goods_code, name FROM goods ORDER BY 1"),
                         [("SP001", "螺丝"), ("SP002", "螺母")], "the replacing backup")
            expect_equal(rows(first_backup, "SELECT goods_code FROM goods"), [("SP001",)],
                         "the first backup")
            leftovers = sorted(p.name for p in out.iterdir())
            expect_equal(leftovers, sorted(["备份-2.db", "备份.db", "商品档案.csv"]), "files written")

            status, body = h.request("GET", "/dialog")
            expect_equal([d["kind"] for d in json.loads(body)], ["save"] * 4, "dialogs shown")

            # A hash made under Wine, checked by Linux's libxcrypt.
            (stored,), = rows(second_backup, "SELECT password_hash FROM sys_user")
            if not stored.startswith("$2a$10$") or len(stored) != 60:
                fail(f"unexpected hash {stored!r}")
            expect_equal(crypt.crypt("secret1", stored), stored, "Linux check of a Wine hash")
            if crypt.crypt("secret2", stored) == stored:
                fail("Linux accepted a wrong password for the Wine hash")

            # The restore swaps the live file for the first backup under the running program.
            expect_equal(h.with_dialog(first_backup, "RestoreDatabase"), first_backup, "restore")
            expect_equal([g["goodsCode"] for g in h.call("ListGoods", {})], ["SP001"],
                         "goods after the restore")
        finally:
            h.stop(signal.SIGINT, 0)
        if not live.is_file():
            fail(f"the data should live under the folder standing for %APPDATA%: {live}")

        # A hash made by Linux's libxcrypt, checked by the Windows program.
        salt = crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 10).replace("$2b$", "$2a$", 1)
        linux_hash = crypt.crypt("linuxpass1", salt)
        with sqlite3.connect(live) as conn:
            conn.execute("INSERT INTO sys_user (username, password_hash, role, create_time) "
                         "VALUES ('linuxer', ?, 'user', '2024-01-01 00:00:00')", (linux_hash,))
        h = Harness(exe, appdata)
        try:
            expect_equal(h.call("Login", "linuxer", "linuxpass1")["role"], "user",
                         "Wine check of a Linux hash")
            expect_equal(h.error_of("Login", "linuxer", "linuxpass2"), "用户名或密码错误",
                         "a wrong password against the Linux hash")
            expect_equal(h.call("GetBootState")["hasUser"], True, "data kept across runs")
        finally:
            h.stop(signal.SIGTERM, -signal.SIGTERM)
    print("harness_check: the Windows harness passed")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(Path(sys.argv[1]).resolve())
