"""A throwaway PostgreSQL server for the Windows tests, which reach it from Wine over TCP.

The cluster lives in a temporary folder of its own: initdb there, pg_ctl on a free port of
127.0.0.1 with its socket in that folder, fsync off. PostgreSQL refuses to run as root, so as
root the server's commands run as the postgres user, who then owns the folder. Only a server
started here is ever touched, and stop() removes its folder.

    with Cluster(tls=True) as pg:
        pg.uri("tallybarn")   # postgresql://tallybarn:...@127.0.0.1:PORT/tallybarn
"""
import os
import pwd
import secrets
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

BIN = Path("/usr/lib/postgresql/15/bin")
USER = "tallybarn"


class CommandFailed(subprocess.CalledProcessError):
    def __str__(self):
        return super().__str__() + "\n" + (self.stderr or "").strip()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def self_signed(folder, name):
    """A key and a self-signed certificate for 127.0.0.1, as NAME.key and NAME.crt."""
    key, crt = folder / f"{name}.key", folder / f"{name}.crt"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(crt)],
                   check=True, capture_output=True)
    return key, crt


class Cluster:
    def __init__(self, tls=False, settings=()):
        self.tls = tls
        self.settings = list(settings)
        self.password = secrets.token_hex(12)
        self.folder = None
        self.port = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def _as_server(self, args, **kw):
        if os.geteuid() == 0:
            args = ["runuser", "-u", "postgres", "--"] + args
        run = subprocess.run(args, capture_output=True, text=True, **kw)
        if run.returncode != 0:
            raise CommandFailed(run.returncode, args, run.stdout, run.stderr)
        return run

    def start(self):
        self.folder = Path(tempfile.mkdtemp(prefix="tallybarn-pg-"))
        data, sock = self.folder / "data", self.folder / "sock"
        sock.mkdir()
        pwfile = self.folder / "pw"
        pwfile.write_text(self.password + "\n")
        if self.tls:
            self.key, self.crt = self_signed(self.folder, "server")
            self.key.chmod(0o600)
        if os.geteuid() == 0:
            ids = pwd.getpwnam("postgres")
            for p in [self.folder, *self.folder.iterdir()]:
                os.chown(p, ids.pw_uid, ids.pw_gid)
        self._as_server([str(BIN / "initdb"), "-D", str(data), "-U", USER, "-E", "UTF8",
                         "--locale=C", "--auth=scram-sha-256", f"--pwfile={pwfile}"])
        pwfile.unlink()
        # Our own rules: password logins over TCP from 127.0.0.1 only, with or without TLS.
        (data / "pg_hba.conf").write_text(
            "local all all scram-sha-256\n"
            "host all all 127.0.0.1/32 scram-sha-256\n")
        conf = [f"unix_socket_directories = '{sock}'", "listen_addresses = '127.0.0.1'",
                "fsync = off", "synchronous_commit = off", "full_page_writes = off",
                *self.settings]
        if self.tls:
            conf += ["ssl = on", f"ssl_cert_file = '{self.crt}'", f"ssl_key_file = '{self.key}'"]
        with open(data / "postgresql.conf", "a") as f:
            f.write("\n".join(conf) + "\n")
        # A free port may be taken between the look and the start: then another.
        for attempt in range(5):
            self.port = free_port()
            try:
                self.start_server()
                break
            except CommandFailed:
                if attempt == 4:
                    log = (self.folder / "server.log").read_text(errors="replace")
                    self.stop()
                    raise RuntimeError("the test server did not start:\n" + log)
                time.sleep(0.2)
        self.psql(f"CREATE DATABASE {USER}", database="postgres")

    def start_server(self):
        """Starts the server (again) on its port."""
        self._as_server([str(BIN / "pg_ctl"), "-D", str(self.folder / "data"), "-l",
                         str(self.folder / "server.log"), "-w", "-t", "60",
                         "-o", f"-p {self.port}", "start"])

    def stop_server(self, mode="fast"):
        """Stops the server, keeping its data: "fast" ends the sessions, "immediate" is a
        crash."""
        self._as_server([str(BIN / "pg_ctl"), "-D", str(self.folder / "data"), "-m", mode, "-w",
                         "stop"])

    def stop(self):
        if self.folder is None:
            return
        if (self.folder / "data" / "postmaster.pid").exists():
            try:
                self.stop_server("immediate")
            except CommandFailed:
                pass
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder = None

    def uri(self, database=USER, password=None, **params):
        """The libpq URI of a database of this server over TCP."""
        query = "&".join(f"{k}={v}" for k, v in params.items())
        pw = self.password if password is None else password
        return (f"postgresql://{USER}:{pw}@127.0.0.1:{self.port}/{database}"
                + (f"?{query}" if query else ""))

    def psql(self, sql, database=USER):
        """Runs SQL with Linux's psql over the server's own socket; answers its output."""
        env = dict(os.environ, PGPASSWORD=self.password)
        return self._as_server(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                                "-h", str(self.folder / "sock"), "-p", str(self.port),
                                "-U", USER, "-d", database, "-c", sql], env=env).stdout.strip()
