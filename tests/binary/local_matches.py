#!/usr/bin/env python3
"""Whole local matches through the automation channel, with pole and dialog
taps only: a "pvc" match to its result menu, the record after a restart, a
"pvp" match that counts nothing, and a crash between the result's save and
the result screen."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from channel import Game  # noqa: E402

ORDER = [5, 6, 9, 10, 0, 3, 12, 15, 1, 2, 4, 7, 8, 11, 13, 14]


def start_match(game):
    game.ok(cmd="wait", name="CvrImage", state={"active": False}, timeout=5)
    st = game.state()
    assert st["playFlag"], st
    return st


def player_move(game, st):
    """Taps the first pole of ORDER that is not full."""
    for pole in ORDER:
        if st["poleCnt"][pole] < 4:
            game.ok(cmd="pole", n=pole, action="tap")
            return
    raise AssertionError("no pole left")


def play_pvc_to_result(game, kill_before_screen=False):
    """Plays until the result; declines the Retry offer. Returns the state."""
    for _ in range(400):
        st = game.state()
        if st["resultFlag"]:
            break
        if st["dialog"] == "Retry":
            game.ok(cmd="tap", name="RetryDeclineBtn")
            continue
        if (st["playFlag"] and st["turnNo"] == st["playerTurn"] and not st["ballFalling"]
                and not st["processFlag"]):
            player_move(game, st)
#Near the end, one frame at a time, so the state between the result's
#save and the result screen can be seen.
        game.ok(cmd="step", frames=1 if st["overFlag"] or not st["playFlag"] else 6)
    else:
        raise AssertionError("the match did not end")
    if kill_before_screen:
        return st
    game.ok(cmd="wait", name="ResultMenus", state={"visible": True}, timeout=10)
    return game.state()


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
#A "pvc" match, then a restart on the same data folder.
        game = Game(binary, tmp, "--start-mode", "pvc")
        start_match(game)
        st = play_pvc_to_result(game)
        rec = st["record"]
        n = len(st["history"])
        coins = 64 - n
        line = st["infoText"]
        assert rec["PlayCnt"] == 1, rec
        if st["winFlag"]:
            assert line == "YOU WIN !!", line
            assert rec["WinCnt"] == 1 and rec["RankingKeepScore"] == coins, rec
        elif n < 64:
            assert line == "YOU LOSE...", line
            assert rec["WinCnt"] == 0 and rec["RankingKeepScore"] == -coins, rec
        assert rec["KeepCoin"] == 0 and rec["Coin"] == 0, rec
        assert rec["RankingPlayTimeStr"] != "", rec
        game.ok(cmd="step", seconds=2)  # the experience count-up ends
        exp_total = game.state()["record"]
        game.quit()

        game = Game(binary, tmp, "--start-mode", "pvc")
        start_match(game)
        again = game.state()["record"]
        for key in ("WinCnt", "RankingKeepScore", "RankingPlayTimeStr", "UUID", "Rank", "Exp"):
            assert again[key] == exp_total[key], (key, again[key], exp_total[key])
        assert again["PlayCnt"] == 2, again
        assert len(again["UUID"]) == 16, again["UUID"]

#A crash after the result was stored but before the result screen:
#the pending coins reach Coin at the next start; the ranking change
#still waits to be sent.
        st = play_pvc_to_result(game, kill_before_screen=True)
        pending = st["record"]
        assert pending["KeepCoin"] == st["getCoins"], pending
        assert not game.visible("ResultMenus")
        game.kill()
        game = Game(binary, tmp, "--start-mode", "pvc")
        start_match(game)
        after = game.state()["record"]
        assert after["KeepCoin"] == 0, after
        assert after["Coin"] == max(0, pending["Coin"] + pending["KeepCoin"]), (after, pending)
        assert after["RankingKeepScore"] == pending["RankingKeepScore"], (after, pending)
        assert after["RankingPlayTimeStr"] == pending["RankingPlayTimeStr"], (after, pending)
        game.quit()

    with tempfile.TemporaryDirectory() as tmp:
#"pvp" : side 1 wins on pole 0; nothing is counted.
        game = Game(binary, tmp, "--start-mode", "pvp", lang="ja")
        st = start_match(game)
        for pole in [0, 1, 0, 1, 0, 1, 0]:
            game.ok(cmd="pole", n=pole, action="tap")
            game.ok(cmd="step", seconds=0.6)
        game.ok(cmd="wait", name="ResultMenus", state={"visible": True}, timeout=10)
        st = game.state()
        winner = st["record"]["Name"] if st["playerTurn"] == 1 else st["rivalName"]
        assert st["infoText"] == winner + " の 勝利 !!", st["infoText"]
        rec = st["record"]
        assert rec["WinCnt"] == 0 and rec["RankingKeepScore"] == 0 and rec["Exp"] == 0, rec
        assert rec["PlayCnt"] == 1, rec
#Back to the start menu through the cover, then a new match.
        game.ok(cmd="tap", name="ResultBackBtn")
        game.ok(cmd="wait", name="CpuMatchBtn", state={"visible": True}, timeout=5)
        game.ok(cmd="step", seconds=1)
        game.ok(cmd="tap", name="PlayerMatchBtn")
        st = start_match(game)
        assert st["history"] == [] and st["playMode"] == "pvp", st
        game.quit()
    print("local matches: ok")


if __name__ == "__main__":
    main()
