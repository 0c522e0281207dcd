#!/usr/bin/env python3
"""The throwaway PostgreSQL server that the Windows core tests under Wine share (a ctest
fixture): `start DIR` starts one and writes DIR/cluster, `stop DIR` stops and removes the one
written there. The tests cannot start a server themselves (initdb and pg_ctl are Linux
programs), so they read from DIR/cluster its folder, its tools' folder, its port and the
password of its superuser tallybarn, and reach it over TCP 127.0.0.1.

Besides, as the Linux tests' server has it: a role tb_secret with the password right-one for
the refused logins, and room for the counters racing each other.

usage: pg_fixture.py start|stop DIR
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from pg_cluster import BIN, Cluster  # noqa: E402


def stop(state):
    saved = state / "cluster"
    if not saved.is_file():
        return
    folder, _, _, _ = saved.read_text().split("\n", 3)
    cluster = Cluster()
    cluster.folder = Path(folder)
    cluster.stop()
    saved.unlink()


def main(command, state):
    # A server left by a run that was cut short goes first.
    stop(state)
    if command == "stop":
        return
    cluster = Cluster(settings=["max_connections = 200"])
    cluster.start()
    try:
        cluster.psql("CREATE ROLE tb_secret LOGIN SUPERUSER PASSWORD 'right-one'",
                     database="postgres")
        state.mkdir(parents=True, exist_ok=True)
        (state / "cluster").write_text(
            f"{cluster.folder}\n{BIN}\n{cluster.port}\n{cluster.password}\n")
        (state / "cluster").chmod(0o600)
    except BaseException:
        cluster.stop()
        raise
    print(f"test server on port {cluster.port}")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    main(sys.argv[1], Path(sys.argv[2]).resolve())
