#!/usr/bin/env python3
"""Whole-program figures of the release build, printed as a Markdown table:
offscreen frame time at 1080 x 1920 (median and p99 over 600 frames of the
match scene, measured inside the process), process start to the first frame
(from launch to the reply of the first one-frame step), peak resident
memory (VmHWM), the frame work while a finger drags the event
leaderboard's 100 rows up and down, and the ranking panel's (a local
talvorine-server seeded with 120 players; median, p99 and max over 600
frames of the drags), and the start-up against a local talvorine-server on
loopback: process start to the app-service checks passed, to the start
button enabled ("START GAME", interactable) and to the title taking taps
(its cover opened). Usage: bench/measure.py [build/release/talvorine]; the
server binary is the one beside it.

The start-up runs in real time: the game without --headless on SDL's
offscreen video driver (no window, no display), so the answers of the
server, the advertising service's start and the cover's fade take the time
they take for a player. A headless run would not do: its frame clock is
virtual and would squeeze those waits into however few frames."""
import datetime
import json
import os
import secrets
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


def until(game, pred, what, frames=1800):
    """Steps until pred() holds; the frames while an HTTP transfer is in
    flight do not count against `frames` (it ends in real time)."""
    while not pred():
        if game.ask(cmd="state")["httpPending"]:
            game.ask(cmd="step", frames=1)
            continue
        if frames <= 0:
            raise SystemExit("timed out waiting for " + what)
        game.ask(cmd="step", frames=2)
        frames -= 2


def drag_perf(game, scroll, first_row):
    """The list `scroll` dragged up and down, one drag after another, over
    about 640 frames; the frame work's figures over the last 600."""
    x, y, w, h = game.ask(cmd="find", name=scroll)["rect"]
    low, high = [x + w / 2, y + h * 0.8], [x + w / 2, y + h * 0.2]
    before = game.ask(cmd="find", name=first_row)["rect"][1]
    game.ask(cmd="drag", **{"from": low, "to": high, "seconds": 0.5})
    if game.ask(cmd="find", name=first_row)["rect"][1] == before:
        raise SystemExit("the drag did not scroll " + scroll)
    for k in range(19):
        up = (k + 1) % 10 < 5
        game.ask(cmd="drag", **{"from": low if up else high, "to": high if up else low,
                                "seconds": 0.5})
    return game.ask(cmd="perf", frames=600)


def scrolling(binary):
    """The event leaderboard and the ranking panel, each holding 100 rows
    (a local server seeded with 120 players with event scores and ranking
    totals), dragged while the frame work is measured; offscreen 1080 x 1920."""
    server_bin = os.path.join(os.path.dirname(binary), "talvorine-server")
    with tempfile.TemporaryDirectory() as data, tempfile.TemporaryDirectory() as tmp:
        server = Server(server_bin, data)
        now = datetime.datetime.now(datetime.timezone.utc)
        iso = lambda t: t.strftime("%Y-%m-%dT%H:%M:%SZ")  # noqa: E731
        day = datetime.timedelta(days=1)
        event = server.admin("event", "add", "--title", "Bench Cup", "--disp-start",
                             iso(now - 2 * day), "--disp-end", iso(now + 2 * day), "--start",
                             iso(now - day), "--end", iso(now + day), "--ref-score", "100",
                             "--tickets", "3", "--ads", "2").split()[-1]
        server.admin("seed", "--players", "120", "--credential", secrets.token_urlsafe(32),
                     "--event", event)
        server.start()
        try:
            game = Channel([binary, "--headless", "--automation=stdio", "--render=offscreen",
                            "--width", "1080", "--height", "1920", "--data-dir", tmp, "--seed",
                            "1", *server.game_args()])
            ask = game.ask
            shown = lambda name: ask(cmd="find", name=name)  # noqa: E731
            until(game, lambda: shown("StartButton")["interactable"]
                  and not shown("CvrImage")["active"], "the title")
            ask(cmd="tap", name="StartButton")
            until(game, lambda: shown("EventButton")["interactable"]
                  and not shown("CvrImage")["active"] and not ask(cmd="state")["backendBusy"],
                  "the start menu")
            ask(cmd="tap", name="EventButton")
            until(game, lambda: len(ask(cmd="panel")["event"]["rows"]) == 100,
                  "the leaderboard's 100 rows")
            ask(cmd="step", seconds=1)
            event_perf = drag_perf(game, "EventRankScroll", "EventRankNode0")
            ask(cmd="tap", name="EventCloseBtn")
            ask(cmd="step", seconds=1)
            ask(cmd="tap", name="RankingBtn")
            ask(cmd="step", seconds=1)
            ask(cmd="tap", name="RankingPeriodBtn0")
            until(game, lambda: len(ask(cmd="ranking")["rows"]) == 100, "the ranking's 100 rows")
            ask(cmd="step", seconds=1)
            ranking_perf = drag_perf(game, "RankingScroll", "RankingNode0")
            game.quit()
        finally:
            server.stop()
    return event_perf, ranking_perf


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/release/talvorine"
    first, perf, hwm = run(binary)
    event_perf, ranking_perf = scrolling(binary)
    checks, enabled, taps = startup(binary)
    print("| figure | value |")
    print("|---|---|")
    print("| offscreen frame, 1080 x 1920, median | %.2f ms |" % perf["medianMs"])
    print("| offscreen frame, 1080 x 1920, p99 | %.2f ms |" % perf["p99Ms"])
    print("| process start to first frame | %.0f ms |" % first)
    print("| peak resident memory | %.1f MB |" % (hwm / 1024))
    for what, p in (("event leaderboard", event_perf), ("ranking", ranking_perf)):
        print("| %s of 100 rows while scrolling, offscreen 1080 x 1920, median / p99 / max "
              "| %.2f / %.2f / %.2f ms |" % (what, p["medianMs"], p["p99Ms"], p["maxMs"]))
    print("| process start to the app-service checks passed, loopback | %.0f ms |" % checks)
    print("| process start to the start button enabled, loopback | %.0f ms |" % enabled)
    print("| process start to the title taking taps (cover opened) | %.0f ms |" % taps)


if __name__ == "__main__":
    main()
