#!/usr/bin/env python3
"""Whole-program figures of the release build, printed as a Markdown table:
offscreen frame time at 1080 x 1920 (median and p99 over 600 frames of the
match scene, measured inside the process), process start to the first frame
(from launch to the reply of the first one-frame step), and peak resident
memory (VmHWM). Usage: bench/measure.py [build/release/talvorine]"""
import json
import subprocess
import sys
import tempfile
import time


def run(binary):
    with tempfile.TemporaryDirectory() as tmp:
        t0 = time.perf_counter()
        proc = subprocess.Popen(
            [binary, "--headless", "--automation=stdio", "--render=offscreen",
             "--width", "1080", "--height", "1920", "--data-dir", tmp, "--seed", "1", "--start-mode", "pvp"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

        def ask(**req):
            proc.stdin.write(json.dumps(req) + "\n")
            proc.stdin.flush()
            reply = json.loads(proc.stdout.readline())
            if not reply.get("ok"):
                raise SystemExit("failed: %r -> %r" % (req, reply))
            return reply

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
        with open("/proc/%d/status" % proc.pid) as f:
            hwm = next(int(l.split()[1]) for l in f if l.startswith("VmHWM"))
        ask(cmd="quit")
        proc.wait(timeout=30)
    return first, perf, hwm


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/release/talvorine"
    first, perf, hwm = run(binary)
    print("| figure | value |")
    print("|---|---|")
    print("| offscreen frame, 1080 x 1920, median | %.2f ms |" % perf["medianMs"])
    print("| offscreen frame, 1080 x 1920, p99 | %.2f ms |" % perf["p99Ms"])
    print("| process start to first frame | %.0f ms |" % first)
    print("| peak resident memory | %.1f MB |" % (hwm / 1024))


if __name__ == "__main__":
    main()
