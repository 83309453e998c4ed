#!/usr/bin/env python3
"""Online matches end to end: the real talvorine-server and two headless
games over the automation channel, each game with its own player.

- A random match: the first game taps the start menu's online button and
  waits alone in its room, the second starts with --start-mode online and
  joins it; both see each other's name, play the same moves to the same
  board, and show opposite results. A third client can neither enter their
  room nor reach it with a call.
- The repeat-opponent rule: the same two players meet again at once, and
  both turn the meeting into the guest fallback; the fallback forgets the
  opponent, so a third attempt pairs them.
- Time-over: the mover never moves; its own clock runs out, and the other
  game, told by the call before its own estimate ends, shows the same end.
- The watchdog: the mover's game is stopped (SIGSTOP) after its placement
  published "proc"; the other wins by give-up 10 s of its frames later.
- A departure: the mover's game is killed (SIGKILL) mid-match; the other
  wins by give-up at once.

Games advance only when stepped and the room service answers in real time,
so every wait steps the games in turn, a few frames each, until a
condition on their states holds; the bounds are frame time. The random
branches are fixed by the seeds: a failed random join creates a room 80 %
of the time (falls back 20 %), and each host below takes that branch on
the draws its seed gives; the branch is asserted, so a change in the draws
fails loudly.

Also the helpers of online_rooms_e2e.py."""
import contextlib
import os
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
from channel import Game  # noqa: E402
from server import Server  # noqa: E402
import rooms_peer  # noqa: E402

# Seeds whose first failed random join creates a room (the 80 % branch); the
# first also creates on its second and third attempts.
HOST_SEEDS = [11, 12, 13, 14]
GUEST_SEEDS = [21, 22, 23, 24]
# A side's clock in an online match, and the watchdog, in frames.
CLOCK_S = 300
WATCHDOG_FRAMES = 600
FRAMES = 3  # each game's share of a lockstep round
# The default name of a new player.
GUEST_NAME = "GUEST USER"
# Bound on the server's handling of a leave, which it does in real time.
SERVER_SECONDS = 30
# The states of a pairing that has not reached its room yet.
SEEKING = ("idle", "connecting", "searching", "creating")


class Online:
    """A server and the games and clients against it. A scenario ends with
    settle(): its games and clients end, and the server holds no room and
    no player, so the next scenario's random joins find nothing left over."""

    def __init__(self, binary, stack, serve_args=()):
        self.binary, self.stack = binary, stack
        server_bin = os.path.join(os.path.dirname(binary), "talvorine-server")
        self.server = Server(server_bin, stack.enter_context(tempfile.TemporaryDirectory()),
                             serve_args=serve_args)
        stack.callback(self.server.stop)
        self.server.start()
        self.ends = []

    def game(self, seed, *args, lang="en", server=True):
        """A fresh game (its own player); `server` False: no backend, so the
        player stays unregistered (give --rooms then)."""
        data = self.stack.enter_context(tempfile.TemporaryDirectory())
        backend = self.server.game_args() if server else []
        game = Game(self.binary, data, *backend, *args, seed=seed, lang=lang)
        self.stack.callback(game.kill)
        self.ends.append(game.kill)
        return game

    def peer(self):
        peer = self.server.rooms_peer()
        self.stack.callback(peer.close)
        self.ends.append(peer.close)
        return peer

    def rooms(self, count, games=(), players=None):
        """Waits (stepping `games`) until the server holds `count` rooms (and
        `players` greeted connections): it acts on a leave in real time."""
        want = {"tvs_rooms_open": count}
        if players is not None:
            want["tvs_rooms_players"] = players
        deadline = time.monotonic() + SERVER_SECONDS
        while True:
            got = {k: self.server.metrics()[k] for k in want}
            if got == want:
                return
            if time.monotonic() > deadline:
                raise AssertionError("the server holds %r, not %r" % (got, want))
            for g in games:
                g.ok(cmd="step", frames=2)
            if not games:
                time.sleep(0.01)

    def settle(self):
        for end in reversed(self.ends):
            end()
        self.ends = []
        self.rooms(0, players=0)


def summary(st):
    return {k: st.get(k) for k in (
        "playMode", "netPhase", "connection", "roomName", "opponentName", "playFlag", "turnNo",
        "playerTurn", "processFlag", "ballFalling", "resultFlag", "infoText", "dialog",
        "alertType", "history")}


def run(games, until, what, seconds=30, frames=FRAMES):
    """Steps the games in turn, `frames` each, until until(*states) holds; the
    states then. `seconds` bounds each game's frame time."""
    left = seconds * 60
    while left >= 0:
        states = [g.state() for g in games]
        if until(*states):
            return states
        # Frames while an HTTP transfer is in flight do not count: it ends in
        # real time, however many frames that takes.
        step = 1 if any(st["httpPending"] for st in states) else frames
        for g in games:
            g.ok(cmd="step", frames=step)
        left -= 0 if step == 1 else frames
    raise AssertionError("timed out waiting for %s; last states: %r"
                         % (what, [summary(s) for s in states]))


def run1(game, until, what, seconds=30, frames=2):
    return run([game], until, what, seconds, frames)[0]


def found(game, name, **fields):
    """The element `name` has these fields (find's reply)."""
    f = game.ok(cmd="find", name=name)
    return all(f[k] == v for k, v in fields.items())


def settled(st):
    """No backend exchange under way. A record upload ends by reloading the
    record, which drops what the pairing wrote to it meanwhile (the room's
    name), so pairings start from here."""
    return not st["httpPending"] and not st["backendBusy"]


def at_start_menu(game):
    """Steps until the start menu takes taps, with no backend exchange left."""
    run1(game, lambda s: not s["processFlag"] and settled(s) and
         found(game, "OnlineMatchBtn", visible=True) and found(game, "CvrImage", active=False),
         "the start menu")


def to_start_menu(game, registered=True):
    """From start-up (the player created) through the title to the start menu."""
    st = run1(game, lambda s: (s["record"]["ID"] != 0) == registered and
              found(game, "StartButton", interactable=True) and
              found(game, "CvrImage", active=False), "the title", seconds=60)
    game.ok(cmd="tap", name="StartButton")
    at_start_menu(game)
    return st


def back_to_start_menu(game):
    game.ok(cmd="wait", name="ResultMenus", state={"visible": True}, timeout=10)
    game.ok(cmd="tap", name="ResultBackBtn")
    at_start_menu(game)


def set_name(game, name):
    """Renames the player in the settings dialog, as a player does."""
    game.ok(cmd="tap", name="SettingBtn")
    game.ok(cmd="wait", name="SetNameInput", state={"visible": True}, timeout=5)
    game.ok(cmd="tap", name="SetNameInput")
    for _ in game.state()["record"]["Name"]:
        game.ok(cmd="key", name="backspace")
    game.ok(cmd="type", name="SetNameInput", text=name)
    game.ok(cmd="tap", name="SetNameBtn")
    game.ok(cmd="tap", name="SetCloseBtn")
    st = run1(game, lambda s: settled(s) and found(game, "OnlineMatchBtn", interactable=True),
              "the new name's upload")
    assert st["record"]["Name"] == name, st["record"]["Name"]


def wait_alone(game):
    """A random join that found nobody: the game must have created its room
    (the seed's branch) and wait in it. Its state then."""
    st = run1(game, lambda s: s["netPhase"] not in SEEKING or s["playFlag"], "a random room")
    assert st["netPhase"] == "waiting" and st["roomName"], (
        "the seed no longer creates a room on a failed random join", summary(st))
    assert st["playerTurn"] == 1 and st["opponentName"] == "", summary(st)
    return st


def join(host, guest):
    """The guest enters the host's room (stepped alone, so that the host's
    waiting count does not move), then both step to the match start."""
    room = host.state()["roomName"]
    st = run1(guest, lambda s: s["netPhase"] not in SEEKING or s["playFlag"], "the guest's join")
    assert st["netPhase"] == "ready" and st["roomName"] == room, (room, summary(st))
    h, g = run([host, guest], lambda h, g: h["playFlag"] and g["playFlag"], "the match start")
    for s in (h, g):
        assert s["netPhase"] == "inMatch" and s["connection"] == "connected", summary(s)
        assert s["roomName"] == room and s["history"] == [], summary(s)
    assert (h["playerTurn"], g["playerTurn"]) == (1, 2) and h["turnNo"] == g["turnNo"], (
        summary(h), summary(g))
    return h, g


def pair(online, host_seed, guest_seed):
    """Two fresh games in a random match: the host from the start menu, the
    guest by --start-mode online. (host, guest, mover, other)."""
    host = online.game(host_seed)
    to_start_menu(host)
    host.ok(cmd="tap", name="OnlineMatchBtn")
    wait_alone(host)
    guest = online.game(guest_seed, "--start-mode", "online")
    h, _ = join(host, guest)
    mover, other = (host, guest) if h["turnNo"] == 1 else (guest, host)
    return host, guest, mover, other


def can_tap(st):
    return (st["playFlag"] and st["turnNo"] == st["playerTurn"] and not st["processFlag"]
            and not st["ballFalling"])


def play(games, plies=None, pole_of=lambda ply: ply % 2):
    """Each game taps pole_of(ply) on its turn; until `plies` balls are down
    and the turn has passed on both, or (plies None) both show a result.
    The default: the first mover fills pole 0 and wins on its 4th ball."""
    def done(*states):
        if plies is None:
            return all(s["resultFlag"] for s in states)
        return all(len(s["history"]) == plies and not s["ballFalling"] and
                   s["turnNo"] == states[0]["turnNo"] and
                   (s["turnNo"] != s["playerTurn"] or not s["processFlag"]) for s in states)

    for _ in range(2000):
        states = [g.state() for g in games]
        if done(*states):
            return states
        for g, st in zip(games, states):
            if can_tap(st) and (plies is None or len(st["history"]) < plies):
                g.ok(cmd="pole", n=pole_of(len(st["history"])), action="tap")
            g.ok(cmd="step", frames=FRAMES)
    raise AssertionError("the match did not get there: %r" % [summary(s) for s in states])


def frame_of(game):
    return game.ok(cmd="step", frames=0)["frame"]


# --- Scenarios ----------------------------------------------------------------

def random_match_and_repeat(online):
    ann = online.game(HOST_SEEDS[0])
    to_start_menu(ann)
    set_name(ann, "Ann")
    ann.ok(cmd="tap", name="OnlineMatchBtn")
    wait_alone(ann)
    guest = online.game(GUEST_SEEDS[0], "--start-mode", "online")
    a, g = join(ann, guest)
    room = a["roomName"]
    # Each shows the other's name, as the room names it.
    assert a["opponentName"] == a["rivalName"] == g["record"]["Name"] == GUEST_NAME, summary(a)
    assert g["opponentName"] == g["rivalName"] == "Ann", summary(g)
    assert a["record"]["NetRoomID"] == g["record"]["NetRoomID"] == room, (
        a["record"]["NetRoomID"], g["record"]["NetRoomID"], room)
    # The match header: the other's name and rank over its side.
    for me, st, them in ((ann, a, g), (guest, g, a)):
        side = st["rivalTurn"]
        shown = [me.ok(cmd="find", name="%s[%d]" % (k, side))["text"]
                 for k in ("TopNames", "TopRanks")]
        assert shown == [them["record"]["Name"], "Lv %d" % them["record"]["Rank"]], shown
    first = a["turnNo"]

    # Two balls down: a third client cannot get at the match.
    before = [s["board"] for s in play([ann, guest], plies=2)]
    spy = online.peer()
    spy.greet("Spy", {"ID": 999, "State": "wait"})
    spy.join_room(room)
    failed = spy.expect_op(rooms_peer.FAILED)
    assert failed.fields[1] in ("Closed", "Full"), failed
    spy.join_random()
    assert spy.expect_op(rooms_peer.FAILED).fields == [3, "NoMatch"]
    spy.rpc("PutBallRPC", 8)
    assert spy.expect_op(rooms_peer.FAILED).fields == [7, "NotInRoom"]
    for g in (ann, guest):
        g.ok(cmd="step", frames=30)
    after = [g.state()["board"] for g in (ann, guest)]
    assert after == before, "a client outside the room changed a board"

    # To the result: the same board, opposite results, the first mover wins.
    a, g = play([ann, guest])
    assert a["board"] == g["board"] and a["history"] == g["history"], (summary(a), summary(g))
    assert len(a["history"]) == 7 and a["overFlag"] and g["overFlag"], summary(a)
    winner, loser = (a, g) if first == a["playerTurn"] else (g, a)
    assert winner["winFlag"] and not loser["winFlag"], (summary(a), summary(g))
    assert winner["infoText"] == "YOU WIN !!" and loser["infoText"] == "YOU LOSE...", (
        winner["infoText"], loser["infoText"])
    assert winner["record"]["WinCnt"] == 1 and loser["record"]["WinCnt"] == 0
    assert a["record"]["PlayCnt"] == g["record"]["PlayCnt"] == 1
    # A second after the result each leaves the room.
    run([ann, guest], lambda *s: all(x["connection"] == "disconnected" for x in s),
        "both leaving the room", seconds=5)

    # The same two again at once: each refuses the other and falls back.
    back_to_start_menu(ann)
    back_to_start_menu(guest)
    ann.ok(cmd="tap", name="OnlineMatchBtn")
    again = wait_alone(ann)["roomName"]
    assert again != room, again
    guest.ok(cmd="tap", name="OnlineMatchBtn")
    g = run1(guest, lambda s: s["netPhase"] not in SEEKING or s["playFlag"], "the guest's join")
    assert g["netPhase"] == "fallback" and g["playMode"] == "offline", summary(g)
    assert g["record"]["NetRoomID"] == again, "the guest did not enter the host's room"
    a, g = run([ann, guest], lambda a, g: a["playFlag"] and g["playFlag"], "both fallbacks")
    for s in (a, g):
        assert s["playMode"] == "offline" and s["connection"] == "disconnected", summary(s)
        # The fallback as the side that joined: the rule's, not the waiting count's.
        assert s["playerTurn"] == 2, summary(s)

    # The fallback forgot the opponent: a third attempt pairs them again.
    for game in (ann, guest):
        game.ok(cmd="tap", name="GiveUpBtn")
        back_to_start_menu(game)
    ann.ok(cmd="tap", name="OnlineMatchBtn")
    wait_alone(ann)
    guest.ok(cmd="tap", name="OnlineMatchBtn")
    join(ann, guest)


def time_over(online):
    _, _, mover, other = pair(online, HOST_SEEDS[1], GUEST_SEEDS[1])
    m = mover.state()
    side = m["playerTurn"]
    # The mover's clock runs out on its own device in large steps; the other
    # is polled between them, so its connection stays served.
    for _ in range(CLOCK_S // 60 + 2):
        if mover.state()["resultFlag"]:
            break
        mover.ok(cmd="step", seconds=60)
        other.ok(cmd="step", frames=2)
    m = mover.state()
    assert m["resultFlag"] and m["limitTimes"][side - 1] <= 0, summary(m)
    o = run1(other, lambda s: s["resultFlag"], "the other's time-over", seconds=5)
    # Told by the call: its own estimate of the mover's clock is far from 0.
    assert o["limitTimes"][side - 1] > CLOCK_S - 30, o["limitTimes"]
    assert m["infoText"] == "TIME OVER!! YOU LOSE..." and not m["winFlag"], summary(m)
    assert o["infoText"] == "TIME OVER!! YOU WIN !!" and o["winFlag"], summary(o)
    assert m["turnNo"] == o["turnNo"] == side and m["history"] == o["history"] == []


def watchdog(online):
    _, _, mover, other = pair(online, HOST_SEEDS[2], GUEST_SEEDS[2])
    mover.ok(cmd="pole", n=5, action="tap")
    # Its placement has begun: "proc" went out in that frame's poll. Stopped
    # a frame later, while the ball still falls, so before its "cont".
    run1(mover, lambda s: len(s["history"]) == 1, "the mover's placement", frames=1)
    mover.ok(cmd="step", frames=1)
    assert mover.state()["ballFalling"]
    os.kill(mover.proc.pid, signal.SIGSTOP)
    try:
        run1(other, lambda s: len(s["history"]) == 1, "the placement on the other")
        start = frame_of(other)
        o = run1(other, lambda s: s["resultFlag"], "the watchdog", seconds=15)
        waited = frame_of(other) - start
        # Nobody left the room: the stopped game is still connected.
        assert online.server.metrics()["tvs_rooms_players"] == 2
    finally:
        os.kill(mover.proc.pid, signal.SIGCONT)
    # Not before 10 s of its frames; the "proc" it counts from comes in real time.
    assert WATCHDOG_FRAMES - 2 <= waited <= WATCHDOG_FRAMES + 300, waited
    assert o["infoText"] == "GIVE UP!! YOU WIN !!" and o["winFlag"], summary(o)
    assert o["history"] == [20], o["history"]


def departure(online):
    _, _, mover, other = pair(online, HOST_SEEDS[3], GUEST_SEEDS[3])
    play([mover, other], plies=2)
    mover.proc.kill()
    mover.proc.wait(timeout=30)
    # No watchdog runs (nobody's placement is under way) and the clocks are
    # far from 0: only the departure can end this match.
    o = run1(other, lambda s: s["resultFlag"], "the win by departure")
    assert o["infoText"] == "GIVE UP!! YOU WIN !!" and o["winFlag"], summary(o)
    assert len(o["history"]) == 2 and o["record"]["WinCnt"] == 1, summary(o)


def main():
    binary = sys.argv[1]
    with contextlib.ExitStack() as stack:
        online = Online(binary, stack)
        for scenario in (random_match_and_repeat, time_over, watchdog, departure):
            scenario(online)
            online.settle()
    print("online matches: ok")


if __name__ == "__main__":
    main()
