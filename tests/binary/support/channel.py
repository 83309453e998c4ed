"""Drives a headless talvorine over its automation channel (for the binary tests)."""
import json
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

    def quit(self):
        self.ok(cmd="quit")
        self.proc.wait(timeout=30)
        assert self.proc.returncode == 0, self.proc.returncode

    def kill(self):
        self.proc.kill()
        self.proc.wait(timeout=30)
