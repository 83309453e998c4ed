"""A real talvorine-server for the binary tests and scripts: its own data folder
and port on loopback, further serve flags, its store (SQLite in the data folder
or a PostgreSQL URL), its self-signed certificate for the game to trust, its
admin commands, plain HTTPS (or, with --plain-http, HTTP) requests to it, a
SIGKILL, and bare room service clients."""
import json
import os
import signal
import socket
import ssl
import subprocess
import time
import urllib.parse
import urllib.request

from rooms_peer import Peer


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def parse_metrics(text):
    """The Prometheus text format as {"name{labels}": value}."""
    out = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            key, value = line.rsplit(" ", 1)
            out[key] = float(value)
    return out


class Server:
    # Generous: a debug build on two busy cores makes its certificate first.
    COME_UP_SECONDS = 60
    # A safety limit on each request, never a wait for a state.
    REQUEST_SECONDS = 30

    def __init__(self, binary, data, port=None, serve_args=(), database=None):
        """`serve_args`: further `serve` flags, e.g. ["--rooms-max-users", "1"];
        `database`: a postgresql:// URL (None: SQLite in `data`)."""
        self.binary, self.data = binary, data
        self.port = port or free_port()
        self.serve_args = list(serve_args)
        self.database = database
        self.plain = "--plain-http" in self.serve_args
        self.proc = None

    # `with Server(...) as server:` stops it however the block ends.
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def _store_args(self):
        return ["--data-dir", self.data] + (["--database", self.database] if self.database else [])

    @property
    def origin(self):
        return "%s://127.0.0.1:%d" % ("http" if self.plain else "https", self.port)

    @property
    def cert(self):
        return os.path.join(self.data, "cert.pem")

    def game_args(self):
        """The game's options for this server and its certificate."""
        return ["--server", self.origin, "--ca-file", self.cert]

    def start(self):
        with open(os.path.join(self.data, "server.log"), "a") as log:
            self.proc = subprocess.Popen(
                [self.binary, "serve", *self._store_args(),
                 "--listen", "127.0.0.1:%d" % self.port, *self.serve_args],
                stdout=subprocess.DEVNULL, stderr=log)
        # Waiting for a process to come up is the one wait on the wall clock.
        deadline = time.monotonic() + self.COME_UP_SECONDS
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise SystemExit("the server ended at start (exit %d); see %s/server.log"
                                 % (self.proc.returncode, self.data))
            try:
                if self.get("/healthz") is not None:
                    return
            except OSError:
                pass
            time.sleep(0.05)
        self.stop()
        raise SystemExit("the server did not come up")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=20)
        self.proc = None

    def kill(self):
        """SIGKILL: no shutdown, no flush; what was acknowledged must survive it."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(timeout=20)
        self.proc = None

    def admin(self, *args):
        """Runs `talvorine-server admin --data-dir DATA ARGS...`; its output."""
        run = subprocess.run([self.binary, "admin", *self._store_args(), *args],
                             capture_output=True, text=True)
        if run.returncode != 0:
            raise SystemExit("admin %s: exit %d: %s" % (" ".join(args[:3]), run.returncode,
                                                         run.stderr.strip()))
        return run.stdout

    # The app service's state, as an operator sets it (before start: answers
    # are cached for a second).
    def app_version(self, bundle, version, store_id=None, platform="Android"):
        extra = ["--store-id", store_id] if store_id else []
        self.admin("app", "version", "--bundle", bundle, "--platform", platform,
                   "--version", version, *extra)

    def app_maintenance(self, bundle, on=True):
        self.admin("app", "maintenance", "--bundle", bundle, "--on" if on else "--off")

    def app_notice(self, en, ja, link=None, bundle="All", os_name="All"):
        """Adds a notice; line breaks in the texts are kept."""
        extra = ["--link", link] if link else []
        self.admin("app", "notice", "add", "--bundle", bundle, "--os", os_name,
                   "--en", en.replace("\n", "\\n"), "--ja", ja.replace("\n", "\\n"), *extra)

    def metrics(self):
        """/metrics as {"name{labels}": value}."""
        return parse_metrics(self.get("/metrics").decode())

    def requests(self, endpoint):
        """Requests answered for `endpoint` since this process started, whatever
        their result ("EventData.ranking", "RankingData.this_week", ...)."""
        head = 'tvs_requests_total{endpoint="%s",' % endpoint
        return int(sum(v for k, v in self.metrics().items() if k.startswith(head)))

    def rooms_peer(self):
        """A bare room-service client connected to this server (support/rooms_peer.py)."""
        return Peer(self.port, self.cert)

    def context(self):
        """The TLS context that trusts this server (None for plain HTTP)."""
        return None if self.plain else ssl.create_default_context(cafile=self.cert)

    def raw_socket(self, source="127.0.0.1", handshake=True):
        """A bare connection from `source` (any 127.x.y.z: Linux routes all of
        127/8 to loopback), TLS with its handshake done unless the server is
        plain or `handshake` is False."""
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=self.REQUEST_SECONDS,
                                        source_address=(source, 0))
        if self.plain or not handshake:
            return sock
        try:
            return self.context().wrap_socket(sock, server_hostname="127.0.0.1")
        except BaseException:
            sock.close()
            raise

    def get(self, path):
        with urllib.request.urlopen(self.origin + path, context=self.context(),
                                    timeout=self.REQUEST_SECONDS) as r:
            return r.read()

    def post(self, script, **form):
        url = "%s/appli/TALVORINE/%s" % (self.origin, script)
        body = urllib.parse.urlencode(form).encode()
        req = urllib.request.Request(url, data=body, headers={
            "Content-Type": "application/x-www-form-urlencoded"})
        with urllib.request.urlopen(req, context=self.context(), timeout=self.REQUEST_SECONDS) as r:
            return json.loads(r.read())
