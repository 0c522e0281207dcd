#!/usr/bin/env python3
"""The Windows harness (tallybarn-harness.exe under Wine) on a throwaway PostgreSQL server
named by TALLYBARN_DATABASE, over TLS on 127.0.0.1: an account, goods with Chinese names and
orders made under Wine and read back on the server itself, nothing written to a local file, a
second counter on the same stock refused beyond it, and the server stopped and started again
under a running counter, which carries on by itself.

usage: harness_server_check.py path/to/tallybarn-harness.exe
"""
import signal
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness_check import Harness, expect_equal, fail  # noqa: E402
from pg_cluster import Cluster  # noqa: E402


def counter(exe, folder, uri):
    return Harness(exe, folder, {"TALLYBARN_DATABASE": uri})


def main(exe):
    with Cluster(tls=True) as pg, tempfile.TemporaryDirectory(prefix="tallybarn-win-") as tmp:
        tmp = Path(tmp)
        uri = pg.uri(sslmode="require")
        a = counter(exe, tmp / "前台", uri)
        b = None
        try:
            expect_equal(a.call("GetBootState")["hasUser"], False, "an empty server has no user")
            a.call("CreateAdmin", "boss", "secret1")
            expect_equal(a.call("Login", "boss", "secret1")["role"], "admin", "login")
            goods = a.call("SaveGoods", {"goodsCode": "SP001", "name": "螺丝钉", "unit": "盒",
                                         "costPrice": 12.5, "salePrice": 20})
            supplier = a.call("SavePartner", "supplier", {"id": 0, "name": "五金供货商",
                                                          "contact": "", "phone": "",
                                                          "address": "", "remark": ""})
            a.call("CreatePurchase", {"partnerId": supplier["id"], "remark": "",
                                      "items": [{"goodsId": goods["id"], "num": 10,
                                                 "price": 12.5}]})
            a.call("CreateSale", {"partnerId": 0, "remark": "",
                                  "items": [{"goodsId": goods["id"], "num": 3, "price": 20}]})

            # What the server itself holds, read with Linux's psql.
            expect_equal(pg.psql("SELECT goods_code || ' ' || name || ' ' || unit || ' '"
                                 " || stock_num FROM goods"), "SP001 螺丝钉 盒 7",
                         "the goods row on the server")
            expect_equal(pg.psql("SELECT name FROM supplier"), "五金供货商", "the supplier row")
            stored = pg.psql("SELECT password_hash FROM sys_user WHERE username = 'boss'")
            if not stored.startswith("$2a$10$") or len(stored) != 60:
                fail(f"unexpected hash on the server {stored!r}")
            # Every connection of the counter is encrypted, as sslmode=require asks.
            expect_equal(pg.psql("SELECT count(*) > 0 AND bool_and(s.ssl) FROM pg_stat_activity a"
                                 " JOIN pg_stat_ssl s USING (pid) WHERE a.client_addr IS NOT NULL"),
                         "t", "the counter's connections use TLS")
            local = tmp / "前台" / "tallybarn" / "tallybarn.db"
            if local.exists():
                fail(f"a counter on a server wrote a local database {local}")

            # A second counter sees the same stock and sells what is left; the first is then
            # refused beyond stock.
            b = counter(exe, tmp / "后台", uri)
            expect_equal(b.call("GetBootState")["hasUser"], True, "the second counter's start")
            b.call("Login", "boss", "secret1")
            expect_equal([(g["goodsCode"], g["stockNum"]) for g in b.call("ListGoods", {})],
                         [("SP001", 7)], "the stock the second counter sees")
            b.call("CreateSale", {"partnerId": 0, "remark": "",
                                  "items": [{"goodsId": goods["id"], "num": 7, "price": 20}]})
            refusal = a.error_of("CreateSale", {"partnerId": 0, "remark": "", "items": [
                {"goodsId": goods["id"], "num": 1, "price": 20}]})
            if not refusal.startswith("库存不足拦截"):
                fail(f"a sale beyond stock: {refusal!r}")
            expect_equal(pg.psql("SELECT stock_num FROM goods"), "0",
                         "the stock after both sales")

            # The server goes away under a running counter: the call says so, and once the
            # server is back the next call works without a restart of the counter.
            pg.stop_server()
            lost = a.error_of("ListGoods", {})
            if not lost.startswith("无法连接数据库服务器"):
                fail(f"a call while the server is stopped: {lost!r}")
            pg.start_server()
            expect_equal([g["stockNum"] for g in a.call("ListGoods", {})], [0],
                         "the first call after the server is back")
            expect_equal(len(a.call("ListSales", {})), 2, "both sales kept")
        finally:
            a.stop(signal.SIGINT, 0)
            if b is not None:
                b.stop(signal.SIGINT, 0)
    print("harness_server_check: the Windows harness on a server passed")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(Path(sys.argv[1]).resolve())
