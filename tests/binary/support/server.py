"""A real talvorine-server for the binary tests and scripts: its own data folder
and port on loopback, further serve flags, its self-signed certificate for the
game to trust, its admin commands, plain HTTPS requests to it, and bare room
service clients."""
import json
import os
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


class Server:
    # Generous: a debug build on two busy cores makes its certificate first.
    COME_UP_SECONDS = 60

    def __init__(self, binary, data, port=None, serve_args=()):
        """`serve_args`: further `serve` flags, e.g. ["--rooms-max-users", "1"]."""
        self.binary, self.data = binary, data
        self.port = port or free_port()
        self.serve_args = list(serve_args)
        self.proc = None

    @property
    def origin(self):
        return "https://127.0.0.1:%d" % self.port

    @property
    def cert(self):
        return os.path.join(self.data, "cert.pem")

    def game_args(self):
        """The game's options for this server and its certificate."""
        return ["--server", self.origin, "--ca-file", self.cert]

    def start(self):
        with open(os.path.join(self.data, "server.log"), "a") as log:
            self.proc = subprocess.Popen(
                [self.binary, "serve", "--data-dir", self.data,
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

    def admin(self, *args):
        """Runs `talvorine-server admin --data-dir DATA ARGS...`; its output."""
        run = subprocess.run([self.binary, "admin", "--data-dir", self.data, *args],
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
        out = {}
        for line in self.get("/metrics").decode().splitlines():
            if line and not line.startswith("#"):
                key, value = line.rsplit(" ", 1)
                out[key] = float(value)
        return out

    def rooms_peer(self):
        """A bare room-service client connected to this server (support/rooms_peer.py)."""
        return Peer(self.port, self.cert)

    def context(self):
        return ssl.create_default_context(cafile=self.cert)

    def get(self, path):
        with urllib.request.urlopen(self.origin + path, context=self.context(), timeout=5) as r:
            return r.read()

    def post(self, script, **form):
        url = "%s/appli/TALVORINE/%s" % (self.origin, script)
        body = urllib.parse.urlencode(form).encode()
        req = urllib.request.Request(url, data=body, headers={
            "Content-Type": "application/x-www-form-urlencoded"})
        with urllib.request.urlopen(req, context=self.context(), timeout=5) as r:
            return json.loads(r.read())
