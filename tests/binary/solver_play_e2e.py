#!/usr/bin/env python3
"""The computer's "Master" level and the hints, through the automation
channel: the strength and the hints chosen in the settings dialog (kept over a
restart), a "pvc" match against Master with the hint marks on every turn of
the player's, counted like any "pvc" match, and its look back; then a "pvp"
match in which side 1 has a win at once, plays a poisoned pole instead and
loses: the marks, the proof line and the look back's "let the win slip".
Searches are bounded by positions (--cpu-nodes), so the run is the same on
any machine; the test waits on the worker, never on time."""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from channel import Game  # noqa: E402

NODES = "60000"
ORDER = [5, 6, 9, 10, 0, 3, 12, 15, 1, 2, 4, 7, 8, 11, 13, 14]
# Side 1 threatens pole 7 and side 2 the second cell of pole 3; side 1 then
# drops on pole 3 and side 2 completes its row on top of it.
SLIP_GAME = [0, 1, 2, 0, 5, 1, 6, 2, 4, 8, 3, 3]
HINT_STATE = "ModalCanvas/ModalObj/SettingContent/SettingCard/SetHintRow/SetHintBtn/State"


def settle(game, st=None, what="the solver worker"):
    """Frames until the worker has no job (it stops by its node budget)."""
    deadline = time.monotonic() + 120
    st = st or game.state()
    while st["thinking"] or st["hints"]["proving"] or st["ballFalling"]:
        assert time.monotonic() < deadline, "waited too long for " + what
        game.ok(cmd="step", frames=2)
        st = game.state()
    return st


def marks_shown(game):
    return sorted(p for p in range(16) if game.ok(cmd="find", name="HintMark%d" % p)["active"])


def to_start_menu(game):
    game.ok(cmd="wait", name="StartButton", state={"interactable": True}, timeout=10)
    game.ok(cmd="wait", name="CvrImage", state={"active": False}, timeout=5)
    game.ok(cmd="tap", name="StartButton")
    game.ok(cmd="wait", name="CpuMatchBtn", state={"visible": True}, timeout=5)
    game.ok(cmd="step", seconds=1)


def choose_master_with_hints(game):
    game.ok(cmd="tap", name="SettingBtn")
    game.ok(cmd="wait", name="SetStrengthBtn[2]", state={"visible": True}, timeout=5)
    assert game.ok(cmd="find", path=HINT_STATE)["text"] == "OFF"
    game.ok(cmd="tap", name="SetStrengthBtn[2]")
    game.ok(cmd="tap", name="SetHintBtn")
    assert game.ok(cmd="find", path=HINT_STATE)["text"] == "ON"
    game.ok(cmd="tap", name="SetCloseBtn")
    game.ok(cmd="wait", name="SettingContent", state={"visible": False}, timeout=5)


def start_match(game, button):
    game.ok(cmd="tap", name=button)
    game.ok(cmd="wait", name="CvrImage", state={"active": False}, timeout=10)
    st = game.state()
    assert st["playFlag"], st
    return st


def best_pole(binary, cells):
    """The best pole of a short search by `talvorine analyse` after these balls."""
    moves = [str(c // 4) for c in cells]
    out = subprocess.run([binary, "analyse", "--json", "--nodes", "20000"], input=" ".join(moves),
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out.strip().splitlines()[-1])["bestPole"]


def play_master(game, binary):
    """The player plays the analyser's moves; every turn of the player's shows
    exactly the poles the hints name. Returns the state at
    the result and the number of turns that showed a mark."""
    marked = 0
    for _ in range(200):
        st = settle(game)
        if st["resultFlag"]:
            return st, marked
        if st["dialog"] == "Retry":
            game.ok(cmd="tap", name="RetryDeclineBtn")
            continue
        if st["playFlag"] and st["turnNo"] == st["playerTurn"] and not st["processFlag"]:
            hints = st["hints"]
            assert hints["shown"], hints
            assert marks_shown(game) == sorted(set(hints["winsNow"]) | set(hints["poisoned"]))
            marked += bool(hints["winsNow"] or hints["poisoned"])
            # The player takes a win the hints show, else asks the analyser.
            wins = hints["winsNow"]
            pole = wins[0] if wins else best_pole(binary, st["history"])
            game.ok(cmd="pole", n=pole, action="tap")
        elif st["playFlag"] and st["turnNo"] != st["playerTurn"]:
            assert not st["hints"]["shown"], st["hints"]  # never on the computer's turn
        game.ok(cmd="step", frames=6)
    raise AssertionError("the match did not end")


def look_back(game, st):
    """Opens the look back, waits for its review and steps it once."""
    game.ok(cmd="wait", name="LookBackBtn", state={"visible": True}, timeout=10)
    game.ok(cmd="tap", name="LookBackBtn")
    deadline = time.monotonic() + 180
    while True:
        lb = game.state()["lookBack"]
        if lb["analysed"] == lb["total"] and lb["total"] > 0:
            break
        assert time.monotonic() < deadline, lb
        game.ok(cmd="step", frames=2)
    n = len(st["history"])
    assert lb["open"] and lb["total"] == n and lb["step"] == n, lb
    assert lb["ballsShown"] == n and lb["progress"] == "", lb
    assert not game.visible("ResultMenus")
    game.ok(cmd="tap", name="LookBackPrevBtn")
    lb = game.state()["lookBack"]
    assert lb["step"] == n - 1 and lb["ballsShown"] == n - 1, lb
    return lb


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        game = Game(binary, tmp, "--cpu-nodes", NODES)
        to_start_menu(game)
        choose_master_with_hints(game)
        game.quit()

        # The choice is the settings store's: it holds over a restart.
        game = Game(binary, tmp, "--cpu-nodes", NODES)
        to_start_menu(game)
        st = start_match(game, "CpuMatchBtn")
        assert st["cpuLevel"] == "master" and st["hints"]["enabled"], st
        st, marked = play_master(game, binary)
        assert marked > 0, "no turn showed a mark"
        # Counted like any "pvc" match.
        rec = st["record"]
        assert rec["PlayCnt"] == 1 and rec["WinCnt"] == int(st["winFlag"]), rec
        lb = look_back(game, st)
        # One ball before the computer's last: the computer wins at once there.
        assert lb["proved"].endswith("forced win in 1"), lb
        game.ok(cmd="tap", name="LookBackCloseBtn")
        game.ok(cmd="wait", name="ResultMenus", state={"visible": True}, timeout=5)
        game.ok(cmd="tap", name="ResultBackBtn")
        game.ok(cmd="wait", name="PlayerMatchBtn", state={"visible": True}, timeout=10)
        game.ok(cmd="step", seconds=1)

        # "pvp": both sides play here, so both get hints.
        st = start_match(game, "PlayerMatchBtn")
        assert st["cpuLevel"] == "casual", st
        for i, pole in enumerate(SLIP_GAME):
            st = settle(game)
            hints = st["hints"]
            assert hints["shown"], (i, hints)
            if i == 10:  # side 1: pole 7 wins now, pole 3 hands over the cell above it
                assert hints["winsNow"] == [7] and hints["poisoned"] == [3], hints
                assert marks_shown(game) == [3, 7]
                assert hints["text"] == "forced win in 1", hints
            game.ok(cmd="pole", n=pole, action="tap")
            game.ok(cmd="step", frames=2)
        game.ok(cmd="wait", name="ResultMenus", state={"visible": True}, timeout=10)
        st = game.state()
        assert [c // 4 for c in st["history"]] == SLIP_GAME, st["history"]
        lb = look_back(game, st)
        assert lb["verdicts"] == [11], lb  # side 1's drop on pole 3
        game.ok(cmd="tap", name="LookBackJumpBtn")
        lb = game.state()["lookBack"]
        assert lb["step"] == 11 and lb["ballsShown"] == 11, lb
        assert lb["verdict"] == "this move let the win slip", lb
        game.ok(cmd="tap", name="LookBackCloseBtn")
        game.ok(cmd="wait", name="ResultMenus", state={"visible": True}, timeout=5)
        assert game.state()["lookBack"]["ballsShown"] == len(SLIP_GAME)
        game.quit()
    print("solver play: ok")


if __name__ == "__main__":
    main()
