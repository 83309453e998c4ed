#!/usr/bin/env python3
"""The ranking panel end to end: the real talvorine-server holding players
in every period and a headless game whose player has a total of its own.

- An empty period shows its caution note, no rows and the own place "-".
- The server's players send ranking amounts with playTimes today,
  yesterday, last week and last month (as games would); the game's player
  plays a "pvc" match with its clock on yesterday, whose amount its own
  upload sends. Each of the six periods then shows the server's top rows
  (place icons for places 1 to 3, shared places, levels, names, negative
  scores with their sign) and the player's own place, level, name and score.
- Each period is asked once while the panel is open, however often it is
  chosen; the panel closed from the period choice asks again.
- In Japanese, the note under the period choice is the Japanese one.

What each board holds is computed here from the server's rules (a playTime
counts on its day, week and month while those boards are shown, else on
the current one) at the instant of each send and each answer, so a run
over midnight UTC expects what the server does."""
import contextlib
import datetime
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
sys.path.insert(0, HERE)
from backend_client import RANKING, USER, Backend, Player, utc_now  # noqa: E402
from channel import Game  # noqa: E402
from local_matches import play_pvc_to_result  # noqa: E402
from online_match_e2e import at_start_menu, run1, settled, to_start_menu  # noqa: E402
from server import Server  # noqa: E402

DAY = datetime.timedelta(days=1)
# Period keys in the order of the period controls.
PERIODS = ["today", "yesterday", "this week", "last week", "this month", "last month"]
JAPANESE_NOTE = ("PVC/ONLINE/EVENTでのプレイ結果が集計対象となります。\n"
                 "広告閲覧による増減の影響は受けません。\n日付は09: 00(JST)に更新されます。")


# --- The server's boards, as its rules place a send -----------------------------

def month_before(m):
    y, mo = m
    return (y, mo - 1) if mo > 1 else (y - 1, 12)


def boards_of(play, now):
    """The day, week and month boards that a send with `play` lands on when
    the server takes it at `now`: its own while shown, else the current."""
    play = min(play, now)
    day, week = play.date(), play.date() - datetime.timedelta(days=play.weekday())
    month = (play.year, play.month)
    today, monday = now.date(), now.date() - datetime.timedelta(days=now.weekday())
    this_month = (now.year, now.month)
    return [("day", day if day >= today - DAY else today),
            ("week", week if week >= monday - 7 * DAY else monday),
            ("month", month if month in (this_month, month_before(this_month)) else this_month)]


def board_of(period, now):
    """The board that `period` names at `now`."""
    today, monday = now.date(), now.date() - datetime.timedelta(days=now.weekday())
    this_month = (now.year, now.month)
    return {"today": ("day", today), "yesterday": ("day", today - DAY),
            "this week": ("week", monday), "last week": ("week", monday - 7 * DAY),
            "this month": ("month", this_month),
            "last month": ("month", month_before(this_month))}[period]


class Boards:
    """Every amount sent, on the boards it landed on: board -> {player: total}."""

    def __init__(self):
        self.totals = {}

    def add(self, player, amount, play, now):
        for b in boards_of(play, now):
            board = self.totals.setdefault(b, {})
            board[player] = board.get(player, 0) + amount

    def standings(self, period, now):
        """[(place, player, total)] best first; equal totals share a place."""
        board = sorted(self.totals.get(board_of(period, now), {}).items(), key=lambda e: -e[1])
        out = []
        for i, (player, total) in enumerate(board):
            place = out[-1][0] if out and out[-1][2] == total else i + 1
            out.append((place, player, total))
        return out


# --- The server's players ---------------------------------------------------------

def days_ago_at_noon(now, days):
    d = now.date() - datetime.timedelta(days=days)
    return datetime.datetime(d.year, d.month, d.day, 12, tzinfo=datetime.timezone.utc)


def send_plan(now):
    """Name, level, ball and sends (amount, playTime) of each server player:
    every period holds some, with a shared place and a negative total."""
    monday = now.date() - datetime.timedelta(days=now.weekday())
    last_week = days_ago_at_noon(now, (now.date() - monday).days + 4)  # last week's Thursday
    last_month = days_ago_at_noon(now, now.day + 9)  # the 10th day from the month's end
    return [
        ("Ayla", 12, 3, [(40, now), (30, last_week)]),
        ("Bram", 30, 5, [(55, now - DAY), (20, last_month)]),
        ("Cleo", 7, 1, [(-12, now)]),
        ("Dara", 45, 6, [(64, last_week), (64, last_week + datetime.timedelta(hours=1))]),
        ("Eryk", 3, 2, [(40, now)]),
        ("Fynn", 88, 0, [(10, last_month), (-3, last_month + DAY)]),
    ]


def seed_players(server, boards):
    """The plan's players, created and sent as their games would; {id: (name, level)}."""
    backend = Backend(server)
    players = {}
    for i, (name, level, ball, sends) in enumerate(send_plan(utc_now())):
        p = Player(200 + i)
        backend.create(p)
        form = dict(p.update_form(1), name=name, rank=level, ball=ball)
        assert backend.result(USER, form, p)["result"] == "UpdateSuccess"
        for amount, play in sends:
            o = backend.result(RANKING, p.ranking_form(amount, play), p)
            assert o["result"] == "Success", o
            boards.add(p.id, amount, play, utc_now())
        players[p.id] = (name, level)
    backend.close()
    return players


# --- The game's side --------------------------------------------------------------

def panel(game):
    return game.ok(cmd="ranking")


def open_panel(game):
    game.ok(cmd="tap", name="RankingBtn")
    p = panel(game)
    assert p["shown"] and p["view"] == "top", p
    return p


def choose(game, period):
    """Taps the period's control; the ranking view once its answer is in."""
    game.ok(cmd="tap", name="RankingPeriodBtn%d" % PERIODS.index(period))
    run1(game, lambda s: settled(s) and panel(game)["view"] == "ranking", "the " + period)
    p = panel(game)
    assert p["title"] == period.upper(), p["title"]
    return p


def close(game, to):
    game.ok(cmd="tap", name="RankingCloseBtn")
    run1(game, lambda s: panel(game)["view"] == to, "the panel's " + to)


def place_shown(place):
    """(rank text, icon) of a place: the icon for 1 to 3, else the number."""
    return ("", place) if 1 <= place <= 3 else (str(place) if place else "-", 0)


def check_period(game, period, boards, players, me):
    p = choose(game, period)
    now = utc_now()
    want = boards.standings(period, now)
    assert want, "no player in " + period
    shown = [(r["rank"], r["icon"], r["name"], r["level"], r["score"], r["own"])
             for r in p["rows"]]
    rows = []
    for place, uid, total in want:
        name, level = players[uid]
        rows.append((*place_shown(place), name, str(level), str(total), uid == me["ID"]))
    # Within a shared place the server's order is its own.
    assert sorted(shown) == sorted(rows) and [r[:2] for r in shown] == [r[:2] for r in rows], (
        period, shown, rows)
    assert p["caution"] == "", p["caution"]
    mine = [(place, total) for place, uid, total in want if uid == me["ID"]]
    place, total = mine[0] if mine else (0, 0)
    rank, icon = place_shown(place)
    assert p["own"] == {"rank": rank, "icon": icon, "level": str(me["Rank"]), "name": me["Name"],
                        "score": str(total)}, (period, p["own"])
    close(game, "top")


def empty_period(game):
    open_panel(game)
    p = choose(game, "last month")
    assert p["rows"] == [] and p["caution"] != "", p
    assert p["own"]["rank"] == "-" and p["own"]["icon"] == 0 and p["own"]["score"] == "0", p
    close(game, "top")
    close(game, "hidden")
    assert not any(panel(game)["cached"].values()), panel(game)["cached"]


def own_match(game, boards):
    """A "pvc" match with the game's clock on yesterday; its amount reaches the
    server with the upload that follows the result."""
    play = days_ago_at_noon(utc_now(), 1)
    game.ok(cmd="clock", set=play.strftime("%Y-%m-%dT%H:%M:%SZ"))
    game.ok(cmd="tap", name="CpuMatchBtn")
    game.ok(cmd="wait", name="CvrImage", state={"active": False}, timeout=10)
    st = play_pvc_to_result(game)
    n = len(st["history"])
    assert n < 64, "a drawn match counts nothing"
    amount = (64 - n) if st["winFlag"] else -(64 - n)
    st = run1(game, lambda s: settled(s) and s["record"]["RankingKeepScore"] == 0 and
              s["record"]["RankingPlayTimeStr"] == "", "the ranking send")
    boards.add(st["record"]["ID"], amount, play, utc_now())
    game.ok(cmd="tap", name="ResultBackBtn")
    at_start_menu(game)


def cache(game, server):
    """"this week" is asked once while the panel is open, again after the panel
    closed from the period choice."""
    asked = server.requests("RankingData.this_week")
    first = choose(game, "this week")
    close(game, "top")
    assert panel(game)["cached"]["this week"], panel(game)["cached"]
    again = choose(game, "this week")
    assert again["rows"] == first["rows"] and again["own"] == first["own"], (first, again)
    assert server.requests("RankingData.this_week") == asked + 1, "asked again while cached"
    close(game, "top")
    close(game, "hidden")
    assert not any(panel(game)["cached"].values()), panel(game)["cached"]
    open_panel(game)
    choose(game, "this week")
    assert server.requests("RankingData.this_week") == asked + 2
    close(game, "top")
    close(game, "hidden")


def main():
    binary = sys.argv[1]
    server_bin = os.path.join(os.path.dirname(binary), "talvorine-server")
    with contextlib.ExitStack() as stack:
        server = stack.enter_context(Server(server_bin, stack.enter_context(
            tempfile.TemporaryDirectory())))
        server.start()
        game = Game(binary, stack.enter_context(tempfile.TemporaryDirectory()),
                    *server.game_args())
        stack.callback(game.kill)
        to_start_menu(game)

        empty_period(game)
        boards = Boards()
        players = seed_players(server, boards)
        own_match(game, boards)
        me = game.state()["record"]
        players[me["ID"]] = (me["Name"], me["Rank"])

        open_panel(game)
        asked = {p: server.requests("RankingData." + p.replace(" ", "_")) for p in PERIODS}
        for period in PERIODS:
            check_period(game, period, boards, players, me)
        close(game, "hidden")
        for p in PERIODS:
            endpoint = "RankingData." + p.replace(" ", "_")
            assert server.requests(endpoint) == asked[p] + 1, (p, server.requests(endpoint))
        open_panel(game)
        cache(game, server)
        game.quit()

        ja = Game(binary, stack.enter_context(tempfile.TemporaryDirectory()),
                  *server.game_args(), lang="ja")
        stack.callback(ja.kill)
        to_start_menu(ja)
        assert open_panel(ja)["attention"] == JAPANESE_NOTE, panel(ja)["attention"]
        ja.quit()
    print("rankings: ok")


if __name__ == "__main__":
    main()
