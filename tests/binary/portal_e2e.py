#!/usr/bin/env python3
"""The reward-point portal end to end: a player in Japan (the server's
country check answers "JP") against a real talvorine-server and its
reward-point service, the portal's pages in the real talvorine-webview
helper on an Xvfb display of the test's own, driven by what a player taps.

- The invitation pop-up: the first start of a fresh install shows none on
  its start menu; the next start shows it, its close hides it; the start
  after shows it again; its toggle is set and its login button opens the
  portal on the sign-in step.
- Signing in on the portal: the name typed on the sign-in step, the game
  holds the login.
- Missions: two local matches played, then an online match won against a
  second game, then the settings dialog's video watched: all three of the
  day's missions complete, and the settings box and the points page show
  the 100 points earned; collected on the points page.
- Exchange: 100 points for 500 coins on the items page; the game pays the
  500 coins once, the service's page says it was delivered; the same
  message replayed by the page pays nothing; a page on another host
  sending it cannot pay (the game asks the service nothing for it).
- Signing out: "caution" on the account page signs out and the portal stays
  open; signed in again; "logout" signs out and closes it.
- A later start, signed out, with the toggle set: no invitation.

Skipped (with a line saying so) when the helper was not built or Xvfb is
missing. The game's frames are virtual; pages, the service and the room
service answer in real time: every wait runs frames until its state holds."""
import contextlib
import http.server
import os
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import portal as P  # noqa: E402
from channel import Game  # noqa: E402
from server import Server  # noqa: E402
from web_pages import find, script, skip_reason, until_real, views  # noqa: E402
from xvfb import Xvfb  # noqa: E402

# Seeds whose first failed random join creates a room (see online_match_e2e.py).
HOST_SEED, GUEST_SEED = 11, 21
# The guest's balls in the online match: never four in a line.
GUEST_POLES = [1, 6, 11, 13]
FRAMES = 3


class Case:
    def __init__(self, binary, stack):
        self.binary, self.stack = binary, stack
        self.display = stack.enter_context(Xvfb())
        folder = os.path.dirname(binary)
        self.server = stack.enter_context(
            Server(os.path.join(folder, "talvorine-server"),
                   stack.enter_context(tempfile.TemporaryDirectory()), serve_args=P.SERVE_ARGS))
        self.server.start()
        self.data = stack.enter_context(tempfile.TemporaryDirectory())

    def game(self, data=None, seed=HOST_SEED, *args):
        """A run of the player's game (its data kept between runs), or another's."""
        game = Game(self.binary, data or self.data, *self.server.game_args(), *args, lang="ja",
                    seed=seed, env=self.display.env())
        self.stack.callback(game.kill)
        return game


def invitation(case):
    """Three starts: none, shown and closed, shown and toggled; the last goes
    on to the login. That game, its portal on the sign-in step."""
    for run, shown in enumerate((False, True, True)):
        game = case.game()
        P.at_start_menu(game)
        game.ok(cmd="step", frames=2)
        assert P.invitation_shown(game) == shown, (run, shown)
        mv = P.marvolt(game)
        assert mv["available"] and not mv["logined"], mv
        if run < 2:
            if shown:
                game.ok(cmd="tap", name="MarvoltInfoCloseBtn")
                assert not P.invitation_shown(game)
            game.quit()
    game.ok(cmd="tap", name="MarvoltInfoToggle")
    game.ok(cmd="tap", name="MarvoltInfoLoginBtn")
    assert not P.invitation_shown(game)
    return game


def lockstep(games, done, what, act=lambda g, st: None, seconds=60):
    """Steps the games in turn until done(states) holds, act(game, state)
    first at each round; frames while a transfer is in flight do not count
    (it ends in real time)."""
    left = seconds * 60
    while left > 0:
        states = [g.state() for g in games]
        if done(states):
            return states
        step = 1 if any(st["httpPending"] for st in states) else FRAMES
        for g, st in zip(games, states):
            act(g, st)
            g.ok(cmd="step", frames=step)
        left -= 0 if step == 1 else FRAMES
    raise AssertionError("timed out waiting for " + what)


def win_online(case, game):
    """A random match against a second game, won: this game fills pole 0."""
    game.until(lambda s: not s["httpPending"] and not s["backendBusy"], 10, "a settled record")
    game.ok(cmd="tap", name="OnlineMatchBtn")
    game.until(lambda s: s["netPhase"] == "waiting", 30, "a room of its own")
    other = case.game(case.stack.enter_context(tempfile.TemporaryDirectory()), GUEST_SEED,
                      "--start-mode", "online")
    both = (game, other)
    lockstep(both, lambda sts: all(st["playFlag"] and st["netPhase"] == "inMatch" for st in sts),
             "the online match")
    balls = {game: 0, other: 0}

    def move(g, st):
        if (st["playFlag"] and st["turnNo"] == st["playerTurn"] and not st["processFlag"]
                and not st["ballFalling"]):
            g.ok(cmd="pole", n=0 if g is game else GUEST_POLES[balls[g]], action="tap")
            balls[g] += 1

    st = lockstep(both, lambda sts: sts[0]["resultFlag"], "the result", move)[0]
    assert st["winFlag"] and st["playMode"] == "online", st["infoText"]
    other.kill()
    game.ok(cmd="wait", name="ResultMenus", state={"visible": True}, timeout=10)
    game.ok(cmd="tap", name="ResultBackBtn")
    P.back_at_start_menu(game)


def missions(case, game, user):
    server = case.server
    for _ in range(2):
        P.local_match(game)
    win_online(case, game)
    until_real(game, lambda: P.marvolt(game)["missions"][P.WIN]["complete"]
               and P.marvolt(game)["missions"][P.PLAY]["complete"], "the play and win missions")
    P.watch_video_mission(game)
    until_real(game, lambda: P.marvolt(game)["yetPoint"] == 100, "the 100 points")
    # The settings box shows them, and so does the service's points page.
    game.ok(cmd="tap", name="SettingBtn")
    game.until(lambda s: find(game, "MvltUngainedText")["text"] == "100 pt", 5, "the box")
    P.open_from_settings(game)
    P.menu(game, server, "mission")
    assert P.page_text(game).count("達成！") == 3, P.page_text(game)
    P.collect(game, server)
    assert "所持 100 pt" in P.page_text(game), P.page_text(game)
    assert '"points": 100' in server.admin("points", "show", user), "not collected"


class OffHost(http.server.BaseHTTPRequestHandler):
    """A page on another host that asks the game for coins at once."""
    item = 0

    def do_GET(self):
        body = ("<!doctype html><html><head><script>location.href='talvorine://changeItem?"
                "ID=%d&Kind=Currency&Nums=500'</script></head><body>free coins</body></html>"
                % OffHost.item).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def coins(game):
    return game.state()["record"]["Coin"]


def claims(server):
    return server.requests("points.data.Claim")


def exchange(case, game):
    server = case.server
    before = coins(game)
    item = P.exchange(game, server)
    until_real(game, lambda: coins(game) == before + 500, "the 500 coins")
    assert "お届けしました" in P.page_text(game), P.page_text(game)
    assert claims(server) == 1
    # The same message again, from the service's own page: claimed, refused.
    script(game, "location.href = 'talvorine://changeItem?ID=%d&Kind=Currency&Nums=500'; 'ok'"
           % item)
    until_real(game, lambda: claims(server) == 2 and not game.state()["httpPending"],
               "the replay's claim")
    game.ok(cmd="step", frames=10)
    assert coins(game) == before + 500, "the replay paid"
    # A page on another host: the game asks nothing and pays nothing.
    OffHost.item = item
    pages = http.server.ThreadingHTTPServer(("127.0.0.1", 0), OffHost)
    threading.Thread(target=pages.serve_forever, daemon=True).start()
    try:
        off = "http://127.0.0.1:%d/coins" % pages.server_address[1]
        opened = len(game.ok(cmd="opened")["urls"])
        script(game, "location.href = %r; 'ok'" % off)
        until_real(game, lambda: game.ok(cmd="opened")["urls"][opened:] == [off],
                   "the other host sent to the browser")
        game.ok(cmd="step", frames=30)
        assert coins(game) == before + 500 and claims(server) == 2, "another host paid"
        assert P.marvolt(game)["shown"], "the portal stays"
    finally:
        pages.shutdown()


def sign_out(case, game, user):
    server = case.server
    P.sign_out(game, server, "caution")
    until_real(game, lambda: script(game, "document.readyState") == "complete", "the page")
    assert P.marvolt(game)["shown"] and views(game), "caution closed the portal"
    # Signed in again from the page: the same account of this device.
    P.click(game, "a[href*=signin_connect]")
    assert P.sign_in(game, server, "Aoi") == user
    P.sign_out(game, server, "logout")
    until_real(game, lambda: not P.marvolt(game)["shown"] and not views(game),
               "the portal's close")
    box = game.ok(cmd="find", name="MvltDiscriptText")["text"]
    assert "ログイン" in box, box
    game.quit()


def run(binary, stack):
    case = Case(binary, stack)
    game = invitation(case)
    user = P.sign_in(game, case.server, "Aoi")
    P.close_portal(game)
    missions(case, game, user)
    exchange(case, game)
    sign_out(case, game, user)
    # Signed out, toggle set: no invitation any more.
    game = case.game()
    P.at_start_menu(game)
    game.ok(cmd="step", frames=2)
    assert not P.invitation_shown(game) and not P.marvolt(game)["logined"]
    game.quit()


def main():
    binary = os.path.abspath(sys.argv[1])
    if skip_reason(binary):
        print("skipped:", skip_reason(binary))
        return 0
    with contextlib.ExitStack() as stack:
        run(binary, stack)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
