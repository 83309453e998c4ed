#!/usr/bin/env python3
"""End to end against the real backend: talvorine-server with an event added
by its admin command, and the headless game started against it. The first
start creates the player; a "pvc" match's ranking change reaches "this
week"; a restart runs the event exchange; with the server stopped the save's
upload fails into the "NetworkError" alert, whose "ReConnect" repeats the
upload once the server is back. All of it on each store: SQLite, and
PostgreSQL when scripts/test has started its cluster."""
import datetime
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
sys.path.insert(0, HERE)
from channel import Game  # noqa: E402
from server import Server  # noqa: E402
from stores import each_store  # noqa: E402
import local_matches  # noqa: E402


def iso(t):
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def step_until(game, pred, seconds=20, what="a condition"):
    for _ in range(int(seconds * 10)):
        st = game.state()
        if pred(st):
            return st
        game.ok(cmd="step", frames=6)
    raise AssertionError("timed out waiting for " + what)


def run_case(binary, store, database):
    keep = os.environ.get("TV_E2E_KEEP")
    server_bin = os.path.join(os.path.dirname(binary), "talvorine-server")
    with tempfile.TemporaryDirectory() as sdata, tempfile.TemporaryDirectory() as cdata:
        if keep:
            sdata, cdata = "%s/%s/server" % (keep, store), "%s/%s/client" % (keep, store)
            os.makedirs(sdata, exist_ok=True)
            os.makedirs(cdata, exist_ok=True)
        with Server(server_bin, sdata, database=database) as server:
            now = datetime.datetime.now(datetime.timezone.utc)
            out = server.admin(
                "event", "add", "--title", "Winter Cup",
                "--disp-start", iso(now - datetime.timedelta(hours=1)),
                "--disp-end", iso(now + datetime.timedelta(days=2)),
                "--start", iso(now - datetime.timedelta(hours=1)),
                "--end", iso(now + datetime.timedelta(days=1)),
                "--ref-score", "100", "--tickets", "3", "--ads", "2")
            event_id = int(out.strip().split()[-1])
            server.start()
            args = server.game_args() + ["--start-mode", "pvc"]

            # First start: the player is created and the event exchange runs.
            game = Game(binary, cdata, *args)
            st = step_until(game, lambda s: s["record"]["ID"] != 0 and s["eventDataDone"],
                            what="the player's creation")
            user_id = st["record"]["ID"]
            assert st["record"]["EventID"] == event_id, st["record"]

            # A pvc match; its ranking change is sent and shows in "this week".
            local_matches.start_match(game)
            st = local_matches.play_pvc_to_result(game)
            change = st["record"]["RankingKeepScore"]
            assert change != 0 or len(st["history"]) == 64
            st = step_until(game, lambda s: s["record"]["RankingKeepScore"] == 0
                            and not s["backendBusy"], what="the ranking send")
            assert st["record"]["RankingPlayTimeStr"] == "", st["record"]
            week = server.post("mysql_RankingData.php", mode="this week", userid="0")
            rows = week[-1]["rankingData"] if isinstance(week, list) else week["rankingData"]
            mine = [r for r in rows if int(r["UserID"]) == user_id]
            assert mine and int(mine[0]["Score"]) == change, (rows, change)
            game.quit()

            # A restart: the same player, and the event exchange runs again.
            game = Game(binary, cdata, *args)
            st = step_until(game, lambda s: s["eventDataDone"], what="the event exchange")
            assert st["record"]["ID"] == user_id, st["record"]
            assert st["record"]["EventID"] == event_id, st["record"]
            local_matches.start_match(game)

            # The server goes away: the next upload fails into the alert.
            server.stop()
            game.ok(cmd="tap", name="RetryBtn")
            local_matches.start_match(game)
            st = local_matches.play_pvc_to_result(game)
            st = step_until(game, lambda s: s["dialog"] == "Alert", what="the NetworkError alert")
            assert st["alertType"] == "NetworkError", st
            pending = st["record"]["RankingKeepScore"]

            # Back again: ReConnect repeats the upload.
            server.start()
            game.ok(cmd="tap", name="AlertButton")
            st = step_until(game, lambda s: s["dialog"] != "Alert" and not s["backendBusy"]
                            and s["record"]["RankingKeepScore"] == 0, what="the repeated upload")
            week = server.post("mysql_RankingData.php", mode="this week", userid="0")
            rows = week[-1]["rankingData"] if isinstance(week, list) else week["rankingData"]
            mine = [r for r in rows if int(r["UserID"]) == user_id]
            assert mine and int(mine[0]["Score"]) == change + pending, (rows, change, pending)
            game.quit()


def main():
    binary = sys.argv[1]
    each_store("backend end to end", lambda store, database: run_case(binary, store, database))


if __name__ == "__main__":
    main()
