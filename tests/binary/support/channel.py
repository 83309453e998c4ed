"""Drives a headless talvorine over its automation channel (for the binary tests)."""
import json
import re
import subprocess


class Game:
    def __init__(self, binary, data_dir, *args, render="none", seed=7, lang="en", env=None):
        self.proc = subprocess.Popen(
            [binary, "--headless", "--automation=stdio", "--render=" + render,
             "--data-dir", data_dir, "--seed", str(seed), "--lang", lang, *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.next_id = 0

    def send(self, **req):
        self.next_id += 1
        req["id"] = self.next_id
        self.proc.stdin.write(json.dumps(req) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise SystemExit("the game closed the channel")
        reply = json.loads(line)
        assert reply.get("id") == self.next_id, reply
        return reply

    def ok(self, **req):
        reply = self.send(**req)
        if not reply["ok"]:
            raise SystemExit("request %r failed: %s" % (req, reply.get("error")))
        return reply

    def state(self):
        return self.ok(cmd="state")

    def visible(self, name):
        return self.ok(cmd="find", name=name)["visible"]

    def version(self):
        """The game's own version, as its title shows it."""
        shown = self.ok(cmd="find", name="VersionText")["text"]
        m = re.fullmatch(r"Version (\d+(?:\.\d+)*)", shown or "")
        assert m, shown
        return m.group(1)

    def until(self, pred, seconds=10, what="a condition"):
        """Runs frames until pred(state) holds; its last state. The bound is in
        frame time, and the frames that pass while an HTTP transfer is in flight
        do not count: a transfer ends in real time (by its answer or its own
        time-out), however many virtual frames that takes."""
        left = round(seconds * 60)
        while True:
            st = self.state()
            if pred(st):
                return st
            if st.get("httpPending"):
                self.ok(cmd="step", frames=1)
                continue
            if left <= 0:
                raise AssertionError("timed out waiting for %s; last state: %r" % (what, {
                    k: st.get(k) for k in ("processFlag", "dialog", "alertType",
                                           "eventDataDone", "backendBusy")}))
            self.ok(cmd="step", frames=2)
            left -= 2

    def quit(self):
        self.ok(cmd="quit")
        self.proc.wait(timeout=30)
        assert self.proc.returncode == 0, self.proc.returncode

    def kill(self):
        self.proc.kill()
        self.proc.wait(timeout=30)
