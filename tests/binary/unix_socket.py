#!/usr/bin/env python3
"""The automation channel on a Unix socket: the same requests and replies,
one client after another."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time


def ask(sock_file, req):
    sock_file.write(json.dumps(req) + "\n")
    sock_file.flush()
    return json.loads(sock_file.readline())


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "game.sock")
        proc = subprocess.Popen([binary, "--headless", "--automation=unix:" + path,
                                 "--data-dir", tmp, "--start-mode", "pvp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(path):
                break
            time.sleep(0.05)
        for round_ in range(2):  # a closed client makes way for the next
            s = socket.socket(socket.AF_UNIX)
            s.connect(path)
            f = s.makefile("rw")
            reply = ask(f, {"cmd": "step", "seconds": 2, "id": round_})
            assert reply["ok"] and reply["id"] == round_, reply
            assert ask(f, {"cmd": "nope"})["ok"] is False
            if round_ == 1:
                assert ask(f, {"cmd": "pole", "n": 3, "action": "tap"})["ok"]
                ask(f, {"cmd": "step", "seconds": 1})
                st = ask(f, {"cmd": "state"})
                assert st["history"] == [12], st["history"]
                ask(f, {"cmd": "quit"})
            s.close()
        proc.wait(timeout=30)
        assert proc.returncode == 0
    print("unix socket: ok")


if __name__ == "__main__":
    main()
