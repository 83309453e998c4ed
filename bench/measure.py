#!/usr/bin/env python3
"""Whole-program figures of the release build, printed as a Markdown table:
offscreen frame time at 1080 x 1920 (median and p99 over 600 frames of the
match scene, measured inside the process), process start to the first frame
(from launch to the reply of the first one-frame step), peak resident
memory (VmHWM), and the start-up against a local talvorine-server on
loopback: process start to the app-service checks passed, to the start
button enabled ("START GAME", interactable) and to the title taking taps
(its cover opened). Usage: bench/measure.py [build/release/talvorine]; the
server binary is the one beside it.

The start-up runs in real time: the game without --headless on SDL's
offscreen video driver (no window, no display), so the answers of the
server, the advertising service's start and the cover's fade take the time
they take for a player. A headless run would not do: its frame clock is
virtual and would squeeze those waits into however few frames."""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "binary", "support"))
from server import Server  # noqa: E402

STARTS = 5


class Channel:
    """The automation channel of a game process, one request at a time."""

    def __init__(self, args, env=None):
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, env=env)

    def ask(self, **req):
        self.proc.stdin.write(json.dumps(req) + "\n")
        self.proc.stdin.flush()
        reply = json.loads(self.proc.stdout.readline())
        if not reply.get("ok"):
            raise SystemExit("failed: %r -> %r" % (req, reply))
        return reply

    def quit(self):
        self.ask(cmd="quit")
        self.proc.wait(timeout=30)


def run(binary):
    with tempfile.TemporaryDirectory() as tmp:
        t0 = time.perf_counter()
        game = Channel(
            [binary, "--headless", "--automation=stdio", "--render=offscreen",
             "--width", "1080", "--height", "1920", "--data-dir", tmp, "--seed", "1", "--start-mode", "pvp"])
        ask = game.ask
        ask(cmd="step", frames=1)
        first = (time.perf_counter() - t0) * 1000
        ask(cmd="step", seconds=2)  # through the cover into the match
        # A board with balls on it, as in play.
        for pole in [0, 5, 5, 10, 3, 10, 9, 15, 7, 6]:
            ask(cmd="pole", n=pole, action="tap")
            ask(cmd="step", seconds=0.6)
        ask(cmd="drag", **{"from": [300, 900], "to": [700, 1000], "seconds": 0.5})
        ask(cmd="step", frames=600)
        perf = ask(cmd="perf", frames=600)
        with open("/proc/%d/status" % game.proc.pid) as f:
            hwm = next(int(l.split()[1]) for l in f if l.startswith("VmHWM"))
        game.quit()
    return first, perf, hwm


def start_once(binary, server):
    """One start of a new player in real time; milliseconds from the spawn to
    the checks passed, the start button enabled and the title taking taps."""
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen")
    with tempfile.TemporaryDirectory() as tmp:
        t0 = time.perf_counter()
        game = Channel([binary, "--automation=stdio", "--width", "1080", "--height", "1920",
                        "--data-dir", tmp, "--seed", "1", *server.game_args()], env)

        def reached(name, state):
            # A wait replies after the first frame on which its state holds.
            game.ask(cmd="wait", name=name, state=state, timeout=30)
            return (time.perf_counter() - t0) * 1000

        checks = reached("ZorvaneCanvas", {"active": False})
        enabled = reached("StartButton", {"interactable": True})
        label = game.ask(cmd="find", name="StartButtonText")["text"]
        if label != "START GAME":
            raise SystemExit("the start button reads %r" % label)
        reached("StartButton", {"interactable": True, "text": "START GAME"})
        taps = reached("CvrImage", {"active": False})
        if game.ask(cmd="state")["processFlag"]:
            raise SystemExit("the title is still held after its cover opened")
        game.quit()
    return checks, enabled, taps


def startup(binary):
    """Medians over STARTS starts against one local server."""
    server_bin = os.path.join(os.path.dirname(binary), "talvorine-server")
    with tempfile.TemporaryDirectory() as data:
        server = Server(server_bin, data)
        server.start()
        try:
            start_once(binary, server)  # warms the page cache and the server
            runs = [start_once(binary, server) for _ in range(STARTS)]
        finally:
            server.stop()
    return [statistics.median(r[i] for r in runs) for i in range(3)]


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/release/talvorine"
    first, perf, hwm = run(binary)
    checks, enabled, taps = startup(binary)
    print("| figure | value |")
    print("|---|---|")
    print("| offscreen frame, 1080 x 1920, median | %.2f ms |" % perf["medianMs"])
    print("| offscreen frame, 1080 x 1920, p99 | %.2f ms |" % perf["p99Ms"])
    print("| process start to first frame | %.0f ms |" % first)
    print("| peak resident memory | %.1f MB |" % (hwm / 1024))
    print("| process start to the app-service checks passed, loopback | %.0f ms |" % checks)
    print("| process start to the start button enabled, loopback | %.0f ms |" % enabled)
    print("| process start to the title taking taps (cover opened) | %.0f ms |" % taps)


if __name__ == "__main__":
    main()
