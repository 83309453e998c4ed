#!/usr/bin/env python3
"""Online events end to end: the real talvorine-server with an event made by
`admin event add`, a headless game (in Japanese, a UTC+5:30 device) that
enters it, and other headless games and bare room clients to play against.

- The event view in its three states, reached with the game's clock around
  the server's event: before the start (the countdown, start disabled),
  running (the leaderboard of the server's players, time left, start
  enabled) and closed ("CLOSED", start disabled; start then alerts
  "EventEnd" and spends nothing).
- One leaderboard request per clock hour of the game, however often the
  view opens (the server's request count).
- Refunds in kind: a ticket entry whose wait is closed (the app sent to the
  background while the room never starts, or while the room service takes
  the connection and never answers) gives the ticket back; a video entry
  whose start fails (the room's host cancels in the start wait) gives the
  video entry back, with the "OnlineRoomFailed" alert. (A room service that
  refuses the connection outright leads to the guest fallback, a match
  that uses the entry.)
- An event match entered with the ticket and another entered with a video
  ("EventAd", the clip watched), each played online against another game
  to a win; the server holds the sum (the first doubled by the result's
  video); with nothing left, start alerts "EventAdNotReady" without a video
  and "EventAdOver" with one.
- The leaderboard after the server's rebuild (stopped, `admin leaderboard
  rebuild`, started on the same port) in a later clock hour: the player's
  own row and place among the others.
- `admin event end`: a restart of the game on the same data folder, in
  English, asks the past result; the closed view keeps the final place and
  the past events list shows the event in local time.

The server answers in real time and keeps its own clock, so the event is
made around real now; the game's clock starts at T0, the half hour of the
real hour, set before its first frame, and moves only as the test says."""
import contextlib
import datetime
import os
import re
import socket
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
sys.path.insert(0, HERE)
from backend_client import SCORE, USER, Backend, Player, utc_now  # noqa: E402
from channel import Game  # noqa: E402
from online_match_e2e import (  # noqa: E402
    FRAMES, HOST_SEEDS, SERVER_SECONDS, Online, at_start_menu, back_to_start_menu, can_tap, join,
    run1, settled, summary, to_start_menu, wait_alone)
from rooms_peer import CHANGED, CREATED, ENTERED, JOINED, F32  # noqa: E402

EVENT_TITLE = "Solstice Cup"
REF_SCORE = 100
# The server's players on the leaderboard beside ours: name, score.
OTHERS = [("Ayla", 500), ("Bram", 150), ("Cleo", 50)]
# A device at UTC+5:30: its local time is not a whole hour off UTC, and it is
# not Japan's (whose players go to another room region).
UTC_OFFSET = datetime.timedelta(hours=5, minutes=30)
# The losing side's poles: four level-0 balls on no line, while the winner
# fills pole 0 (it wins on its 4th ball, 7 or 8 balls on the board).
LOSER_POLES = [1, 2, 4, 8]
GAME_SEED = 3
RANKING = "EventData.ranking"


def iso(t):
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def wire_time(text):
    """A server date-time ("yyyy-MM-dd HH:mm:ss", UTC)."""
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S").replace(
        tzinfo=datetime.timezone.utc)


def local_period(start, end):
    fmt = lambda t: (t + UTC_OFFSET).strftime("%Y/%m/%d %H:%M")  # noqa: E731
    return fmt(start) + " 〜 " + fmt(end)


# --- The server's side ---------------------------------------------------------

class Event:
    """The event on the server: its times around T0, and the players of
    OTHERS with their scores in it (sent as games would)."""

    def __init__(self, server, t0):
        self.server = server
        self.start, self.end = t0 - datetime.timedelta(hours=2), t0 + datetime.timedelta(hours=5)
        out = server.admin(
            "event", "add", "--title", EVENT_TITLE,
            "--disp-start", iso(t0 - datetime.timedelta(days=2)),
            "--disp-end", iso(t0 + datetime.timedelta(days=2)),
            "--start", iso(self.start), "--end", iso(self.end), "--ref-score", str(REF_SCORE),
            # One ticket a day and one video entry a day.
            "--tickets", "1", "--ads", "1")
        self.id = int(out.strip().split()[-1])
        backend = Backend(server)
        self.others = {}
        for i, (name, score) in enumerate(OTHERS):
            p = Player(100 + i)
            backend.create(p)
            form = dict(p.update_form(1), name=name)
            assert backend.result(USER, form, p)["result"] == "UpdateSuccess"
            sent = backend.result(SCORE, p.event_form(self.id, score, "room%d" % i), p)
            assert sent["result"] == "Success", sent
            self.others[p.id] = (name, score)
        backend.close()

    def leaderboard(self):
        """The server's rows as anyone is answered them: [(UserID, Rank, Score)]."""
        o = self.server.post("mysql_EventData.php", mode="ranking", eventid=self.id,
                             userid=0)[-1]
        assert o["result"] == "Success", o
        return [(int(r["UserID"]), int(r["Rank"]), int(r["Score"])) for r in o["ranking"]]

    def search(self):
        o = self.server.post("mysql_EventData.php", mode="search")[-1]
        assert o["result"] == "Success" and int(o["EventID"]) == self.id, o
        return o

    def end_now(self):
        """`admin event end`; then waits (in wall seconds: the server reads
        its events at most once a second) until its search says so."""
        self.server.admin("event", "end", str(self.id))
        deadline = time.monotonic() + SERVER_SECONDS
        while True:
            o = self.search()
            end = wire_time(o["EventEndTime"])
            if end <= utc_now():
                self.start, self.end = wire_time(o["EventStartTime"]), end
                return
            assert time.monotonic() < deadline, "the server still runs the event: %r" % o
            time.sleep(0.05)


# --- The game's side -------------------------------------------------------------

def event_game(online, stack, data, lang, clock=None, seed=GAME_SEED, args=()):
    """The event player's game on `data`; its clock set before its first
    frame when `clock` is given; stepped to the start menu with its event
    exchange done."""
    game = Game(online.binary, data, *online.server.game_args(), "--utc-offset", "330",
                "--ad-seconds", "2", *args, seed=seed, lang=lang)
    stack.callback(game.kill)
    if clock:
        game.ok(cmd="clock", set=iso(clock))
    to_start_menu(game)
    run1(game, lambda s: s["eventDataDone"] and settled(s), "the event exchange")
    return game


def event_view(game):
    return game.ok(cmd="panel")["event"]


def open_view(game):
    """Taps the start menu's event button; the view once it has loaded."""
    game.ok(cmd="tap", name="EventButton")
    run1(game, lambda s: event_view(game)["view"] in ("before", "running", "closed") and
         settled(s), "the event view")
    return event_view(game)


def close_view(game):
    game.ok(cmd="tap", name="EventCloseBtn")
    at_start_menu(game)
    assert event_view(game)["view"] == "hidden", event_view(game)


def set_clock(game, t):
    """The game's clock at `t` and 30 s: the texts of the view count whole
    minutes, which the frames until it shows must not turn."""
    game.ok(cmd="clock", set=iso(t + datetime.timedelta(seconds=30)))


def record(game):
    return game.state()["record"]


def alert(game, kind):
    """The alert `kind` is up; closes it."""
    st = run1(game, lambda s: s["dialog"] is not None, "the alert " + kind)
    assert st["dialog"] == "Alert" and st["alertType"] == kind, summary(st)
    text = game.ok(cmd="find", name="AlertText")["text"]
    game.ok(cmd="tap", name="AlertButton")
    run1(game, lambda s: s["dialog"] is None, "the alert's close")
    return text


def pay_with_video(game):
    """The "EventAd" dialog is up: its video is watched to the end."""
    st = run1(game, lambda s: s["dialog"] is not None, "the event-video dialog")
    assert st["dialog"] == "EventAd", summary(st)
    count = game.ok(cmd="find", name="EventAdCountText")["text"]
    assert count == "TODAY %d/1" % st["record"]["EventAdPlay"], count
    game.ok(cmd="tap", name="EventAdButton")
    assert game.ok(cmd="ads", action="finish")["rewarded"]


def wait_ads(game, available):
    run1(game, lambda s: game.ok(cmd="ads")["available"] == available, "the video's readiness")


# --- Rooms ------------------------------------------------------------------------

def peer_room(online, actor_id):
    """A bare client hosting a random room, as a device that waits in it."""
    peer = online.peer()
    peer.greet("Host%d" % actor_id, {"ID": actor_id, "State": "wait", "Data": "1,0,0,0",
                                     "Limit": F32(300)})
    peer.create_room(props={"turn": 1})
    peer.expect_op(CREATED)
    peer.expect_op(JOINED)
    return peer


def enter_peer_room(game, peer):
    """The game's entry has gone out: it joins the peer's room and says "play"."""
    step = lambda: game.ok(cmd="step", frames=2)  # noqa: E731
    actor = peer.expect_op(ENTERED, step).fields[0][0]
    peer.expect(lambda m: m.op == CHANGED and m.fields[0] == actor and
                m.fields[2].get("State") == "play", step, what="the game's \"play\"")
    st = game.state()
    assert st["netPhase"] == "ready" and st["playMode"] == "online", summary(st)
    return actor


def play_to_win(winner, loser):
    """The winner fills pole 0, the loser spreads its balls; both to a result."""
    for _ in range(2000):
        states = [winner.state(), loser.state()]
        if all(s["resultFlag"] for s in states):
            return states
        for g, st in zip((winner, loser), states):
            if can_tap(st):
                n = len(st["history"])
                g.ok(cmd="pole", n=0 if g is winner else LOSER_POLES[n // 2], action="tap")
            g.ok(cmd="step", frames=FRAMES)
    raise AssertionError("the match did not end: %r" % [summary(s) for s in states])


def event_match(online, game, host_seed, pay):
    """A random online match against a fresh game waiting in its room, entered
    from the event view by `pay` (a function of the game that pays the entry
    once start is tapped); the game wins. The game's state at its result."""
    host = online.game(host_seed)
    to_start_menu(host)
    host.ok(cmd="tap", name="OnlineMatchBtn")
    wait_alone(host)
    assert open_view(game)["startEnabled"]
    game.ok(cmd="tap", name="EventStartButton")
    pay(game)
    _, g = join(host, game)
    assert g["playMode"] == "online", summary(g)
    g, h = play_to_win(game, host)
    assert g["winFlag"] and not h["winFlag"], (summary(g), summary(h))
    return g


# --- Scenarios --------------------------------------------------------------------

def before_and_running(server, game, event, t0):
    """The view before the start and while the event runs; the leaderboard is
    asked once in the clock hour of the start-up exchange."""
    asked = server.requests(RANKING)
    set_clock(game, event.start - datetime.timedelta(days=1, hours=2, minutes=4))
    v = open_view(game)
    assert v["view"] == "before" and not v["startEnabled"], v
    assert v["caution"] == "イベント開始まで\n1日2時間3分", v["caution"]
    assert (v["title"], v["place"], v["score"], v["time"]) == (EVENT_TITLE, "-", "-", "-"), v
    assert v["tickets"] == "1" and v["description"] == "ランキングは1時間ごとに更新されます", v
    close_view(game)

    set_clock(game, t0)
    for _ in range(2):
        v = open_view(game)
        assert v["view"] == "running" and v["startEnabled"] and v["caution"] == "", v
        assert v["time"] == "4 : 59" and v["place"] == "-" and v["score"] == "0", v
        rows = [(r["rank"], r["name"], r["score"], r["icon"], r["own"]) for r in v["rows"]]
        assert rows == [(i + 1, name, score, True, False)
                        for i, (name, score) in enumerate(OTHERS)], rows
        close_view(game)
    assert server.requests(RANKING) == asked, "the view asked again within the hour"


def after_the_end_alerts(game, event):
    """Past the end by the game's clock: closed, and start only alerts."""
    set_clock(game, event.end + datetime.timedelta(minutes=1))
    v = open_view(game)
    assert v["view"] == "closed" and v["time"] == "CLOSED" and not v["startEnabled"], v
    before = record(game)
    game.ok(cmd="panel", call="OnEventStartButton")
    assert alert(game, "EventEnd").startswith("このイベントは終了しています。"), "EventEnd"
    st = game.state()
    assert st["netPhase"] == "idle" and st["connection"] == "disconnected", summary(st)
    assert st["record"]["Ticket"] == before["Ticket"] == 1, st["record"]
    assert st["record"]["EventAdPlay"] == before["EventAdPlay"] == 1, st["record"]
    close_view(game)


def ticket_refund(online, game, t0):
    """A ticket entry whose room never starts, closed by the app going to the
    background: the ticket comes back."""
    set_clock(game, t0)
    peer = peer_room(online, 9001)
    open_view(game)
    game.ok(cmd="tap", name="EventStartButton")
    run1(game, lambda s: s["record"]["Ticket"] == 0, "the ticket's payment")
    enter_peer_room(game, peer)
    game.ok(cmd="app", event="pause")
    game.ok(cmd="app", event="resume")
    st = run1(game, lambda s: s["connection"] == "disconnected", "the wait's end")
    assert st["record"]["Ticket"] == 1 and st["record"]["EventAdPlay"] == 1, st["record"]
    assert st["dialog"] is None and not game.ok(cmd="panel")["shown"], summary(st)
    at_start_menu(game)
    online.settle()


def closed_while_connecting(online, stack, t0):
    """Another player's ticket entry while the room service takes the
    connection and never answers: the wait closed (the app sent to the
    background) ends the connection and gives the ticket back."""
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        rooms = "wss://127.0.0.1:%d/rooms" % silent.getsockname()[1]
        data = stack.enter_context(tempfile.TemporaryDirectory())
        game = event_game(online, stack, data, "en", clock=t0, seed=GAME_SEED + 1,
                          args=("--rooms", rooms))
        open_view(game)
        game.ok(cmd="tap", name="EventStartButton")
        st = run1(game, lambda s: s["record"]["Ticket"] == 0, "the ticket's payment")
        assert st["netPhase"] == "connecting" and st["connection"] == "connecting", summary(st)
        game.ok(cmd="app", event="pause")
        game.ok(cmd="app", event="resume")
        st = game.state()
        assert st["connection"] == "disconnected" and st["record"]["Ticket"] == 1, summary(st)
        assert not game.ok(cmd="panel")["shown"], game.ok(cmd="panel")
        game.quit()


def video_refund(online, game):
    """A video entry whose start fails (the host cancels in the one-second
    start wait): the video entry comes back, with the alert."""
    peer = peer_room(online, 9002)
    open_view(game)
    game.ok(cmd="tap", name="EventStartButton")
    pay_with_video(game)
    assert record(game)["EventAdPlay"] == 0
    enter_peer_room(game, peer)
    peer.set_player({"State": "play"})
    run1(game, lambda s: s["netPhase"] == "startWait", "the start wait", frames=1)
    peer.set_player({"State": "cancel"})
    # Its own echo: the server has sent the change to the game too.
    peer.expect(lambda m: m.op == CHANGED and m.fields[0] == peer.actor and
                m.fields[2].get("State") == "cancel", what="the cancel's echo")
    alert(game, "OnlineRoomFailed")
    st = game.state()
    assert st["record"]["EventAdPlay"] == 1 and st["record"]["Ticket"] == 0, st["record"]
    assert not st["playFlag"] and st["connection"] == "disconnected", summary(st)
    at_start_menu(game)
    online.settle()


def ticket_match(online, game):
    """The match entered with the ticket; its result doubled by the result's
    video. Its score."""
    def with_ticket(g):
        run1(g, lambda s: s["record"]["Ticket"] == 0, "the ticket's payment")

    g = event_match(online, game, HOST_SEEDS[0], with_ticket)
    score = REF_SCORE - len(g["history"])
    st = run1(game, lambda s: s["dialog"] is not None, "the result dialog")
    assert st["dialog"] == "Result" and st["getScore"] == score, summary(st)
    game.ok(cmd="tap", name="ResultAdButtonObj")
    assert game.ok(cmd="ads", action="finish")["rewarded"]
    run1(game, lambda s: settled(s) and
         game.ok(cmd="find", name="ResultCloseButtonObj")["visible"], "the doubled result")
    game.ok(cmd="tap", name="ResultCloseButtonObj")
    back_to_start_menu(game)
    rec = record(game)
    assert (rec["EventScore"], rec["KeepScore"], rec["Ticket"]) == (2 * score, 0, 0), rec
    online.settle()
    return 2 * score


def video_match(online, game, before):
    """The match entered with a video, no ticket left. Its score."""
    def held_video(g):
        pay_with_video(g)
        # No video at the result: its dialog is skipped.
        g.ok(cmd="ads", available=False)

    g = event_match(online, game, HOST_SEEDS[1], held_video)
    score = REF_SCORE - len(g["history"])
    back_to_start_menu(game)
    rec = record(game)
    assert (rec["EventScore"], rec["KeepScore"], rec["EventAdPlay"]) == (before + score, 0, 0), rec
    online.settle()
    return score


def nothing_left(game, total):
    """No ticket and no video entry left: without a video start alerts
    "EventAdNotReady", with one "EventAdOver"; nothing changes."""
    open_view(game)
    game.ok(cmd="tap", name="EventStartButton")
    alert(game, "EventAdNotReady")
    game.ok(cmd="ads", available=None)
    wait_ads(game, True)
    game.ok(cmd="tap", name="EventStartButton")
    assert re.search(r"\n\n回復まで\d+時間\d+分$", alert(game, "EventAdOver"))
    close_view(game)
    rec = record(game)
    assert (rec["Ticket"], rec["EventAdPlay"], rec["EventScore"]) == (0, 0, total), rec


def after_rebuild(online, game, event, t0, total):
    """The server rebuilt; in the game's next clock hour the view asks once
    and shows the player among the others."""
    server = online.server
    server.stop()
    server.admin("leaderboard", "rebuild")
    server.start()
    me = record(game)["ID"]
    board = event.leaderboard()
    want = sorted([(uid, s) for uid, (_, s) in event.others.items()] + [(me, total)],
                  key=lambda r: -r[1])
    assert board == [(uid, i + 1, s) for i, (uid, s) in enumerate(want)], board
    place = [uid for uid, _ in want].index(me) + 1

    asked = server.requests(RANKING)
    set_clock(game, t0 + datetime.timedelta(hours=1))
    for _ in range(2):
        v = open_view(game)
        assert v["view"] == "running" and v["time"] == "3 : 59", v
        assert v["place"] == str(place) and v["score"] == str(total), v
        rows = [(r["rank"], r["score"], r["own"], r["icon"]) for r in v["rows"]]
        assert rows == [(i + 1, s, uid == me, i < 3) for i, (uid, s) in enumerate(want)], rows
        assert v["rows"][place - 1]["name"] == record(game)["Name"], v["rows"]
        close_view(game)
    assert server.requests(RANKING) == asked + 1, (server.requests(RANKING), asked)

    # Closed by the game's clock: the final place is kept.
    set_clock(game, event.end + datetime.timedelta(minutes=1))
    v = open_view(game)
    assert v["view"] == "closed" and v["place"] == str(place), v
    assert record(game)["EventFinalRank"] == place, record(game)
    close_view(game)
    return place


def past_events(online, stack, data, game, event, total, place):
    """The operator ends the event; the game started again on its data asks
    the past result and lists it."""
    v = open_view(game)
    assert v["view"] == "closed", v  # by the clock of the last scenario
    game.ok(cmd="tap", name="EventPastButton")
    assert event_view(game)["pastShown"] and event_view(game)["past"] == [], event_view(game)
    game.ok(cmd="tap", name="PastCloseBtn")
    close_view(game)
    game.quit()

    event.end_now()
    # Later than the end by the game's clock too (a start in the end's second
    # is not yet later than it, and asks again at a later start).
    game = event_game(online, stack, data, "en", clock=event.end + datetime.timedelta(minutes=1))
    v = open_view(game)
    assert v["view"] == "closed" and v["time"] == "CLOSED" and not v["startEnabled"], v
    assert v["place"] == str(place) and v["description"] == "Leaderboard refreshes every hour", v
    game.ok(cmd="tap", name="EventPastButton")
    v = event_view(game)
    assert v["pastShown"], v
    assert v["past"] == [{"period": local_period(event.start, event.end), "title": EVENT_TITLE,
                          "rank": place, "icon": place <= 3, "score": total}], v["past"]
    game.ok(cmd="tap", name="PastCloseBtn")
    assert not event_view(game)["pastShown"]
    close_view(game)
    game.quit()


def main():
    binary = sys.argv[1]
    with contextlib.ExitStack() as stack:
        online = Online(binary, stack)
        now = utc_now()
        t0 = now.replace(minute=30, second=0)
        event = Event(online.server, t0)
        data = stack.enter_context(tempfile.TemporaryDirectory())
        game = event_game(online, stack, data, "ja", clock=t0)
        rec = record(game)
        assert (rec["EventID"], rec["Ticket"], rec["EventAdPlay"]) == (event.id, 1, 1), rec

        before_and_running(online.server, game, event, t0)
        closed_while_connecting(online, stack, t0)
        after_the_end_alerts(game, event)
        ticket_refund(online, game, t0)
        total = ticket_match(online, game)
        video_refund(online, game)
        total += video_match(online, game, total)
        nothing_left(game, total)
        place = after_rebuild(online, game, event, t0, total)
        past_events(online, stack, data, game, event, total, place)
    print("online events: ok")


if __name__ == "__main__":
    main()
