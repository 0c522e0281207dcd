#!/usr/bin/env python3
"""The Windows build's libpq (libpq_probe.exe under Wine) against a throwaway PostgreSQL
server on 127.0.0.1: plain and TLS connections as the server itself sees them, certificate
checks with a self-signed certificate, a wrong password, TLS required of a server without
it, and several TLS connections opened at once.

usage: libpq_check.py path/to/libpq_probe.exe
"""
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from pg_cluster import Cluster, self_signed  # noqa: E402

WINE_RUN = Path(__file__).resolve().parents[2] / "scripts" / "wine-run"
# What the server knows of this very connection: TLS or not, and the password method used.
SEEN = ("SELECT CASE WHEN s.ssl THEN 'tls' ELSE 'plain' END || ' ' || current_user"
        " FROM pg_stat_ssl s WHERE s.pid = pg_backend_pid()")


def on_z(path):
    return "Z:" + str(path).replace("/", "\\")


def probe(exe, conninfo, sql=SEEN, threads=1):
    run = subprocess.run([str(WINE_RUN), str(exe), conninfo, sql, str(threads)],
                         capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    lines = run.stdout.decode("utf-8", "replace").splitlines()
    if len(lines) != threads:
        raise AssertionError(f"{conninfo}: {len(lines)} answers for {threads} connections "
                             f"(exit {run.returncode}): {run.stdout!r} {run.stderr!r}")
    return run.returncode, lines


def main(exe):
    failures = []

    def check(what, conninfo, want, threads=1):
        code, lines = probe(exe, conninfo, threads=threads)
        for line in sorted(set(lines)):
            if not line.startswith(want):
                failures.append(f"{what}: got {line!r}, want a line starting {want!r}")
        if (code == 0) != want.startswith("ok "):
            failures.append(f"{what}: exit code {code} does not match {lines!r}")

    with Cluster(tls=True) as pg:
        # Another self-signed certificate for 127.0.0.1: right name, wrong issuer.
        _, stranger = self_signed(pg.folder, "stranger")
        cases = [
            ("a plain connection", pg.uri(sslmode="disable"), "ok plain plain tallybarn"),
            ("TLS required", pg.uri(sslmode="require"), "ok TLSv1.3 tls tallybarn"),
            ("TLS preferred by default", pg.uri(), "ok TLSv1.3 tls tallybarn"),
            ("the server's certificate trusted, name checked",
             pg.uri(sslmode="verify-full", sslrootcert=on_z(pg.crt)), "ok TLSv1.3 tls tallybarn"),
            ("a certificate from an unknown issuer",
             pg.uri(sslmode="verify-ca", sslrootcert=on_z(stranger)),
             "error connection to server at \"127.0.0.1\""),
            ("a wrong password", pg.uri(password="wrong", sslmode="require"),
             "error connection to server at \"127.0.0.1\""),
            ("a keyword connection string",
             f"host=127.0.0.1 port={pg.port} dbname=tallybarn user=tallybarn "
             f"password={pg.password} sslmode=require", "ok TLSv1.3 tls tallybarn"),
        ]
        for what, conninfo, want in cases:
            check(what, conninfo, want)
        code, lines = probe(exe, pg.uri(sslmode="verify-ca", sslrootcert=on_z(stranger)))
        if "certificate verify failed" not in lines[0]:
            failures.append(f"the unknown issuer is named as such: {lines[0]!r}")
        code, lines = probe(exe, pg.uri(password="wrong"))
        if "password authentication failed for user \"tallybarn\"" not in lines[0]:
            failures.append(f"the wrong password is named as such: {lines[0]!r}")

        # libpq's own locks (its pthread stand-in, OpenSSL's set-up) under threads at once.
        check("eight TLS connections at once", pg.uri(sslmode="require"),
              "ok TLSv1.3 tls tallybarn", threads=8)

        # The same server with TLS turned off.
        pg.psql("ALTER SYSTEM SET ssl = off")
        pg.psql("SELECT pg_reload_conf()")
        check("TLS required of a server without it", pg.uri(sslmode="require"),
              "error connection to server at \"127.0.0.1\"")
        code, lines = probe(exe, pg.uri(sslmode="require"))
        if "server does not support SSL, but SSL was required" not in lines[0]:
            failures.append(f"the missing TLS is named as such: {lines[0]!r}")
        check("TLS preferred, plain accepted", pg.uri(sslmode="prefer"), "ok plain plain tallybarn")

    if failures:
        sys.exit("libpq_check failed:\n  " + "\n  ".join(failures))
    print("libpq_check: the Windows libpq passed")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(Path(sys.argv[1]).resolve())
