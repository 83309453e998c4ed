#!/usr/bin/env python3
"""Friend rooms, the waits before a match, the service's limits and a
hostile peer, end to end: the real talvorine-server, headless games over
the automation channel, and bare room clients (support/rooms_peer.py).

- A failed random join's 20 % branch: the fallback at once, no room made;
  a random wait's cancel control appears after the first cycle and ends it.
- A friend room: one game creates it and shows its number grouped 4-4-4;
  random joins never find it; the other game types the number (the start
  control wakes at the 12th digit), waits with the room's countdown, and
  the two play to a result.
- The creator cancels its friend room's wait, and the number is then not
  found; the wall clock moved past the room's 600 s (as for a device back
  from the background) closes the room, and its number is not found.
- Unregistered players (id 0) are never held to the repeat-opponent rule:
  the same two meet twice.
- A hostile peer hosting a game's random match: out-of-range, out-of-turn,
  second and mistyped placements, bad turn numbers and clock values, and
  undecodable calls change nothing on the game's board or clocks, while
  its valid calls do; its leaving is a give-up.
- The concurrent-user limit (a server of one seat, which a bare client
  holds): entering a friend room shows the entry caution, creating one the
  "FriendRoomFailed" alert, and the random match falls back.

Two-seat rooms bound what a hostile client can reach: inside a room it can
only be the opponent, so the board it can try to change is its one game's
(here); a third client cannot enter a room of two games at all
(online_match_e2e.py, where both boards stay as they were)."""
import contextlib
import math
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
sys.path.insert(0, HERE)
from online_match_e2e import (  # noqa: E402
    Online, SEEKING, back_to_start_menu, can_tap, join, play, run, run1, summary, to_start_menu,
    wait_alone)
from rooms_peer import (  # noqa: E402
    CHANGED, CREATED, ENTERED, FAILED, JOINED, RPC_EVENT, F32, call)

# Seeds: a failed random join that creates a room (80 %), the same for a
# player without a backend account on two attempts, and one that falls back
# at once (20 %); asserted where used.
CREATE_SEED = 31
UNREGISTERED_SEED = 33
FALLBACK_SEED = 5
NOT_FOUND = "ROOM ID not found."
ENTER_FAILED = "Room enter failed.Please try again later."
LIMIT = re.compile(r"Room Limit  (\d\d) : (\d\d)")


def panel(game):
    return game.ok(cmd="panel")


def open_friend(game):
    game.ok(cmd="tap", name="FriendMatchBtn")
    game.ok(cmd="wait", name="FriendIndexContent", state={"visible": True}, timeout=5)


def create_friend_room(game):
    """From the start menu to a created friend room; its number."""
    open_friend(game)
    game.ok(cmd="tap", name="FriendCreateBtn")
    st = run1(game, lambda s: s["netPhase"] not in SEEKING, "the friend room")
    assert st["netPhase"] == "waiting", summary(st)
    number = st["roomName"]
    assert re.fullmatch(r"\d{12}", number) and st["record"]["NetRoomID"] == number, number
    p = panel(game)
    assert p["contType"] == "FriendCreate" and p["shown"], p
    assert p["roomId"] == " ".join([number[:4], number[4:8], number[8:]]), p["roomId"]
    assert LIMIT.fullmatch(p["limit"][0]), p["limit"]
    return number


def enter_number(game, number):
    """From the start menu: the entry view, the number typed, the start control."""
    open_friend(game)
    game.ok(cmd="tap", name="FriendEnterBtn")
    game.ok(cmd="wait", name="RoomIdInput", state={"visible": True}, timeout=5)
    game.ok(cmd="type", name="RoomIdInput", text=number[:11])
    assert not game.ok(cmd="find", name="FriendStartBtn")["interactable"]
    game.ok(cmd="type", name="RoomIdInput", text=number[11:])
    assert game.ok(cmd="find", name="FriendStartBtn")["interactable"]
    game.ok(cmd="tap", name="FriendStartBtn")


def caution_after_entering(game, number):
    enter_number(game, number)
    run1(game, lambda s: panel(game)["caution"] != "", "the entry caution")
    p = panel(game)
    assert p["contType"] == "FriendEnter" and p["shown"] and not p["matching"], p
    st = game.state()
    assert st["connection"] == "disconnected" and not st["playFlag"], summary(st)
    return p["caution"]


def back_to_index(game):
    """The entry view's back control, to the friend index."""
    game.ok(cmd="tap", name="FriendEnterBackBtn")
    game.ok(cmd="wait", name="FriendIndexContent", state={"visible": True}, timeout=5)


def close_panel(game):
    game.ok(cmd="tap", name="OnlineCloseBtn")
    game.ok(cmd="wait", name="OnlineMatchBtn", state={"interactable": True}, timeout=5)


def no_random_room(online):
    """A bare client's random join finds nothing: no open visible room."""
    peer = online.peer()
    peer.greet("Probe", {})
    peer.join_random()
    assert peer.expect_op(FAILED).fields == [3, "NoMatch"]
    peer.close()


# --- Scenarios ----------------------------------------------------------------

def friend_match(online):
    host, guest = online.game(41), online.game(42)
    to_start_menu(host)
    to_start_menu(guest)
    number = create_friend_room(host)
    # A friend room is never offered to a random join.
    no_random_room(online)
    enter_number(guest, number)
    run1(guest, lambda s: s["netPhase"] not in SEEKING, "the guest's join")
    p = panel(guest)
    assert p["waitText"] == "Waiting..." and p["matching"] and p["friendWaitCancel"], p
    assert LIMIT.fullmatch(p["limit"][1]), p["limit"]
    h, g = join(host, guest)
    assert h["playMode"] == g["playMode"] == "friend", (summary(h), summary(g))
    a, b = play([host, guest])
    assert a["history"] == b["history"] and len(a["history"]) == 7, (summary(a), summary(b))
    assert a["winFlag"] != b["winFlag"], (summary(a), summary(b))
    assert {a["infoText"], b["infoText"]} == {"YOU WIN !!", "YOU LOSE..."}


def friend_cancel_and_expiry(online):
    host, guest = online.game(43), online.game(44)
    to_start_menu(host)
    to_start_menu(guest)

    # The creator cancels its wait: back to the index, the room gone.
    number = create_friend_room(host)
    online.rooms(1)
    host.ok(cmd="tap", name="FriendCreateCancelBtn")
    run1(host, lambda s: s["connection"] == "disconnected", "the cancel's leaving")
    online.rooms(0, [host, guest])
    p = panel(host)
    assert p["contType"] == "FriendIndex" and p["shown"], p
    assert not host.visible("FriendCreateContent") and host.visible("FriendIndexContent")
    assert not host.visible("LimitTexts[0]")
    assert caution_after_entering(guest, number) == NOT_FOUND
    back_to_index(guest)
    close_panel(guest)

    # The room's 600 s: at 590 s it still counts down; long past 600 (a
    # device back from the background) it closes.
    host.ok(cmd="tap", name="FriendCreateBtn")
    st = run1(host, lambda s: s["netPhase"] not in SEEKING, "the second friend room")
    number = st["roomName"]
    assert st["netPhase"] == "waiting" and re.fullmatch(r"\d{12}", number), summary(st)
    host.ok(cmd="clock", advance=590)
    host.ok(cmd="step", frames=1)
    p = panel(host)
    left = LIMIT.fullmatch(p["limit"][0])
    assert p["shown"] and left and left.group(1) == "00" and 8 <= int(left.group(2)) <= 9, p
    assert host.state()["connection"] == "connected"
    host.ok(cmd="clock", advance=70)
    run1(host, lambda s: s["connection"] == "disconnected", "the room's expiry", seconds=2)
    assert not panel(host)["shown"], panel(host)
    host.ok(cmd="wait", name="OnlineMatchBtn", state={"interactable": True}, timeout=5)
    online.rooms(0, [host, guest])
    assert caution_after_entering(guest, number) == NOT_FOUND


def random_wait_cancel_and_fallback(online):
    # The 20 % branch of a failed random join: the fallback at once.
    lone = online.game(FALLBACK_SEED, "--start-mode", "online")
    st = run1(lone, lambda s: s["netPhase"] not in SEEKING or s["playFlag"], "the fallback")
    assert st["netPhase"] == "fallback" and st["roomName"] == "", (
        "the seed no longer falls back on a failed random join", summary(st))
    st = run1(lone, lambda s: s["playFlag"], "the fallback match")
    assert st["playMode"] == "offline" and st["playerTurn"] == 2, summary(st)
    assert st["record"]["NetRoomID"].endswith("_dummy"), st["record"]["NetRoomID"]
    lone.kill()

    # A random wait: its cancel control shows after the first cycle and ends it.
    waiter = online.game(CREATE_SEED)
    to_start_menu(waiter)
    waiter.ok(cmd="tap", name="OnlineMatchBtn")
    wait_alone(waiter)
    assert panel(waiter)["waitCnt"] > 1, "the seed's wait ends before its cancel control"
    run1(waiter, lambda s: panel(waiter)["waitCancel"], "the cancel control", seconds=4)
    waiter.ok(cmd="tap", name="WaitCancelBtn")
    st = run1(waiter, lambda s: s["connection"] == "disconnected", "the wait's end")
    assert not panel(waiter)["shown"] and not st["playFlag"], summary(st)
    waiter.ok(cmd="wait", name="OnlineMatchBtn", state={"interactable": True}, timeout=5)
    online.rooms(0, [waiter])


def unregistered_players(online):
    """Players without a backend account publish the id 0: the repeat-opponent
    rule passes them, so the same two meet again."""
    rooms = ["--rooms", "wss://127.0.0.1:%d/rooms" % online.server.port,
             "--ca-file", online.server.cert]
    host = online.game(UNREGISTERED_SEED, *rooms, server=False)
    guest = online.game(47, *rooms, server=False)
    for game in (host, guest):
        to_start_menu(game, registered=False)
    for _ in range(2):
        host.ok(cmd="tap", name="OnlineMatchBtn")
        wait_alone(host)
        guest.ok(cmd="tap", name="OnlineMatchBtn")
        join(host, guest)
        # The host gives up: the guest wins, and both go back.
        host.ok(cmd="tap", name="GiveUpBtn")
        h, g = run([host, guest], lambda h, g: h["resultFlag"] and g["resultFlag"], "the results")
        assert g["infoText"] == "GIVE UP!! YOU WIN !!" and not h["winFlag"], (summary(h), summary(g))
        for game in (host, guest):
            back_to_start_menu(game)


def user_limit(online):
    seat = online.peer()
    seat.greet("Seat", {})  # the one user the service takes
    game = online.game(45)
    to_start_menu(game)
    assert caution_after_entering(game, "123456789012") == ENTER_FAILED
    back_to_index(game)
    game.ok(cmd="tap", name="FriendCreateBtn")
    st = run1(game, lambda s: s["dialog"] == "Alert", "the friend room alert")
    assert st["alertType"] == "FriendRoomFailed" and st["connection"] == "disconnected", summary(st)
    assert not panel(game)["shown"]
    # The alert's button opens the friend index again.
    game.ok(cmd="tap", name="AlertButton")
    game.ok(cmd="wait", name="FriendIndexContent", state={"visible": True}, timeout=5)
    close_panel(game)
    game.ok(cmd="tap", name="OnlineMatchBtn")
    st = run1(game, lambda s: s["playFlag"], "the random match's fallback")
    assert st["playMode"] == "offline" and st["playerTurn"] == 2, summary(st)
    refused = online.server.metrics()['tvs_rooms_refused_total{cause="MaxCcu"}']
    assert refused == 3, refused


def hostile_peer(online):
    """The peer hosts a random room (it moves first, as side 1); the game
    joins it as the guest (side 2)."""
    peer = online.peer()
    # Its rank and design numbers are off every table; the game holds them
    # to the tables (rank 1 at least).
    peer.greet("Mallory", {"ID": 4242, "State": "wait", "Data": "-5,999,-1,x9",
                           "Limit": F32(300)})
    peer.create_room(props={"turn": 1})
    room = peer.expect_op(CREATED).fields[0]
    peer.expect_op(JOINED)
    # Kept by the room and replayed to the joiner before any match.
    peer.rpc("PutBallRPC", 0)
    game = online.game(46, "--start-mode", "online")

    def step():
        game.ok(cmd="step", frames=2)

    other = peer.expect_op(ENTERED, step).fields[0][0]  # the game's actor
    peer.set_player({"State": "play"})
    st = run1(game, lambda s: s["playFlag"], "the match against the peer")
    assert st["roomName"] == room and st["playerTurn"] == 2 and st["turnNo"] == 1, summary(st)
    assert st["opponentName"] == "Mallory" and st["history"] == [], summary(st)
    rival = "TopRanks[%d]" % st["rivalTurn"]
    assert game.ok(cmd="find", name=rival)["text"] == "Lv 1", game.ok(cmd="find", name=rival)

    # The peer's turn: refused calls, then a valid move with refused ones in it.
    peer.send(*[[7, p] for p in [
        call("PutBallRPC", 64), call("PutBallRPC", -1), call("PutBallRPC", 2**31 - 1),
        call("PutBallRPC", 1),                     # pole 0's level 1 over an empty level 0
        call("PutBallRPC", F32(4)), call("PutBallRPC", 4, 5), call("PutBallRPC"),
        call("SetLimitTimeRPC", F32(0), 2),        # the game's clock
        call("SetLimitTimeRPC", F32(5), 3), call("SetLimitTimeRPC", 5, 1),
        call("SetLimitTimeRPC", F32(math.nan), 1),
        call("ChangeTurnRPC", 2),                  # before any placement
        call("ChangeTurnRPC", 3), call("ChangeTurnRPC", 0),
        call("TimeOverPRC", 2), call("TimeOverPRC", 3), call("Unknown", 1),
        b"\x93\xaaPutBallRPC", b"\xc1", b"",
        call("SetLimitTimeRPC", F32(290), 1),       # valid
        call("SetLimitTimeRPC", F32(1000), 1), call("SetLimitTimeRPC", F32(-1), 1),
        call("PutBallRPC", 20),                    # valid: pole 5, level 0
        call("PutBallRPC", 24),                    # a second ball in the turn
        call("ChangeTurnRPC", 2),                  # while the ball falls
        call("SetLimitTimeRPC", F32(100), 1),       # after the placement
    ]])
    st = run1(game, lambda s: s["history"] and not s["ballFalling"], "the peer's valid move")
    assert st["history"] == [20] and st["board"][20] == 1 and sum(st["board"]) == 1, summary(st)
    # 290 as the peer set it, less the frames its clock ran until the ball
    # arrived (the calls may reach the game over more than one frame).
    assert 289.5 < st["limitTimes"][0] <= 290.0 and st["limitTimes"][1] > 299, st["limitTimes"]
    peer_clock = st["limitTimes"][0]
    assert st["playFlag"] and not st["resultFlag"] and st["turnNo"] == 1, summary(st)
    # The game finishes the placement; the peer answers as a device would.
    peer.expect(lambda m: m.op == CHANGED and m.fields[0] == other and
                m.fields[2].get("State") == "cont", step, what="the game's cont")
    peer.set_player({"State": "cont"})
    peer.rpc("ChangeTurnRPC", 1)                   # not the other side
    peer.rpc("ChangeTurnRPC", 2)                   # valid
    peer.set_player({"State": "stay"})
    st = run1(game, can_tap, "the game's turn")
    assert st["turnNo"] == 2 and st["history"] == [20], summary(st)

    # The game's turn: the peer's calls are out of turn.
    for c in [call("PutBallRPC", 24), call("SetLimitTimeRPC", F32(10), 1),
              call("SetLimitTimeRPC", F32(0), 2), call("ChangeTurnRPC", 1),
              call("TimeOverPRC", 1), call("TimeOverPRC", 2)]:
        peer.rpc_payload(c)
    peer.expect(lambda m: m.op == RPC_EVENT and m.call()[1] == ["TimeOverPRC", 2], step,
                what="the last call's echo")
    # The game's own ball goes where the refused one would have: it lands,
    # the game's own.
    game.ok(cmd="pole", n=6, action="tap")
    st = run1(game, lambda s: len(s["history"]) == 2 and not s["ballFalling"], "the game's move")
    assert st["history"] == [20, 24] and st["board"][24] == 2, summary(st)
    # The refused calls moved neither clock: the peer's stands where its turn left it.
    assert st["limitTimes"][0] == peer_clock and st["limitTimes"][1] > 290, st["limitTimes"]
    assert st["playFlag"] and not st["resultFlag"], summary(st)
    assert peer.closed is None, peer.closed

    # The peer walks away: the game wins by give-up.
    peer.leave()
    st = run1(game, lambda s: s["resultFlag"], "the win by the peer's leaving")
    assert st["infoText"] == "GIVE UP!! YOU WIN !!" and st["winFlag"], summary(st)


def main():
    binary = sys.argv[1]
    with contextlib.ExitStack() as stack:
        online = Online(binary, stack)
        for scenario in (random_wait_cancel_and_fallback, friend_match, friend_cancel_and_expiry,
                         unregistered_players, hostile_peer):
            scenario(online)
            online.settle()
    with contextlib.ExitStack() as stack:
        user_limit(Online(binary, stack, serve_args=["--rooms-max-users", "1"]))
    print("online rooms: ok")


if __name__ == "__main__":
    main()
