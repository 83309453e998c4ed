"""An Xvfb display of the test's own: Xvfb picks a free display number and
writes it back (-displayfd), only clients holding the test's cookie may
connect, and stopping it removes the cookie file.

    with Xvfb() as x:
        subprocess.run([...], env=x.env())
"""
import os
import secrets
import shutil
import struct
import subprocess
import tempfile


class Xvfb:
    # Waiting for the server to come up is the one wait on the wall clock.
    COME_UP_SECONDS = 60

    def __init__(self, size="800x1200x24"):
        self.size = size
        self.proc = None
        self.display = None
        self.dir = None

    @staticmethod
    def available():
        return shutil.which("Xvfb") is not None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def _write_cookie(self, path):
        # One wildcard entry (any address, any display): the server takes its
        # cookie from it, and clients find it whatever display number comes.
        def field(b):
            return struct.pack(">H", len(b)) + b
        cookie = secrets.token_bytes(16)
        entry = struct.pack(">H", 0xFFFF) + field(b"") + field(b"") + \
            field(b"MIT-MAGIC-COOKIE-1") + field(cookie)
        with open(path, "wb") as f:
            f.write(entry)
        os.chmod(path, 0o600)

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="tv_xvfb_")
        self.auth = os.path.join(self.dir, "Xauthority")
        self._write_cookie(self.auth)
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.size,
             "-nolisten", "tcp", "-auth", self.auth],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        # The number arrives once the server listens; end of file: it failed.
        with os.fdopen(read_end) as r:
            line = r.readline().strip()
        if not line:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + line

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.display
        env["XAUTHORITY"] = self.auth
        return env

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=self.COME_UP_SECONDS)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None
