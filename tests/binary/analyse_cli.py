#!/usr/bin/env python3
"""The analyse subcommand of the game binary: a short game whose last
position is a win in 1 for the side to move, in text and as JSON, the moves
given apart, as one list and on standard input; a bad pole, a full pole and a
move after the end refused with exit code 2 and nothing printed."""
import json
import subprocess
import sys

GAME = ["0", "4", "1", "5", "2", "6"]  # side 1 holds poles 0, 1, 2 at level 0


def run(binary, args, stdin=""):
    return subprocess.run([binary, "analyse", "--nodes", "20000"] + args, input=stdin,
                          capture_output=True, text=True, timeout=120)


def check_text(binary):
    out = run(binary, GAME)
    assert out.returncode == 0, out
    lines = out.stdout.splitlines()
    assert len(lines) == 7, lines
    assert lines[0].startswith("0: side 1 to move, "), lines
    assert lines[-1] == "6: side 1 to move, forced win in 1, best pole 3", lines
    # The same game as one list and on standard input.
    assert run(binary, [",".join(GAME)]).stdout == out.stdout
    assert run(binary, [], stdin=" ".join(GAME) + "\n").stdout == out.stdout


def check_json(binary):
    out = run(binary, ["--json"] + GAME + ["3"])
    assert out.returncode == 0, out
    rows = [json.loads(line) for line in out.stdout.splitlines()]
    assert [r["move"] for r in rows] == list(range(8)), rows
    win = rows[6]
    assert win["toMove"] == 1 and win["proved"] and win["outcome"] == "win", win
    assert win["in"] == 1 and win["bestPole"] == 3 and win["text"] == "forced win in 1", win
    assert rows[7] == {"move": 7, "over": True, "winner": 1}, rows[7]
    assert all(not r["over"] and r["toMove"] == 1 + r["move"] % 2 for r in rows[:7]), rows
    assert all(0 <= r["bestPole"] < 16 for r in rows[:7]), rows


def check_refused(binary):
    for args, why in ((["0", "16"], "'16' is not a pole"),
                      (["0,x"], "'x' is not a pole"),
                      (["0", "0", "0", "0", "0"], "pole 0 is full"),
                      (GAME + ["3", "7"], "the game ended")):
        out = run(binary, args)
        assert out.returncode == 2, (args, out)
        assert why in out.stderr, (args, out.stderr)
        assert out.stdout == "", (args, out.stdout)


def main():
    binary = sys.argv[1]
    check_text(binary)
    check_json(binary)
    check_refused(binary)
    print("analyse_cli: ok")


if __name__ == "__main__":
    main()
