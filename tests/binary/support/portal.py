"""The reward-point portal from a binary test or script, as a player in Japan
uses it: the game against a talvorine-server whose country check answers
"JP", its web views in the real talvorine-webview helper (web_pages.py).
The pages are driven inside the helper by what a player taps: links,
buttons, the sign-in form.

A local match of two players (pole 0 filled by the first side) gives a
played match quickly; tour() walks the portal's pages for the screenshots."""
from web_pages import click, find, loaded, script, shown_view, title_ready, until_real, views

# The server's flags: a player here is in Japan.
SERVE_ARGS = ["--default-country", "JP"]
# The dev build's app secret (config/build-settings.dev.cmake).
APP_SECRET = "TalvorineDevApp1"
PLAY, VIDEO, WIN = range(3)


def marvolt(game):
    return game.state()["marvolt"]


def at_start_menu(game):
    """Through the title to the start menu, taking taps."""
    game.until(lambda s: title_ready(game), 30, "the title")
    game.ok(cmd="tap", name="StartButton")
    game.until(lambda s: find(game, "CpuMatchBtn")["visible"] and not s["processFlag"]
               and not find(game, "CvrImage")["active"], 10, "the start menu")


def back_at_start_menu(game):
    game.until(lambda s: find(game, "CpuMatchBtn")["visible"] and not s["processFlag"]
               and not find(game, "CvrImage")["active"], 10, "the start menu")


def invitation_shown(game):
    return find(game, "MarvoltInfoObj")["visible"]


def page_url(server, page):
    return server.origin + "/points/" + page


def portal_shown(game):
    """The portal is open and its slide has ended: its panel covers the screen."""
    return (marvolt(game)["shown"] and any(v["shown"] for v in views(game))
            and find(game, "MarvoltContent")["rect"][1] == 0)


def sign_in(game, server, name):
    """On the sign-in step (the portal open on it): the name typed, the form
    sent; then until the game holds the login. The service's user id."""
    shown_view(game)
    loaded(game, server.origin + "/ap/signin", "the sign-in step")
    script(game, "document.getElementById('name').value = %r; 'ok'" % name)
    click(game, "form button[type=submit]")
    until_real(game, lambda: marvolt(game)["logined"], "the login")
    loaded(game, page_url(server, "signin_complete.php"), "the signed-in page")
    # The page handed the game its login: talvorine://userdata?token=...&userid=N.
    handed = script(game, "document.querySelector('meta[http-equiv=refresh]').content")
    return handed.split("userid=")[1].split("&")[0]


def open_from_settings(game):
    """The settings dialog's reward-point box: its portal link."""
    if game.state()["dialog"] != "Setting":
        game.ok(cmd="tap", name="SettingBtn")
    game.ok(cmd="wait", name="MvltPortalButton", state={"visible": True}, timeout=5)
    game.ok(cmd="tap", name="MvltPortalButton")
    until_real(game, lambda: portal_shown(game), "the portal")


def close_portal(game):
    game.ok(cmd="tap", name="MarvoltCloseBtn")
    until_real(game, lambda: not marvolt(game)["shown"] and not views(game), "the portal's close")


def menu(game, server, page):
    """A bottom menu button; the page it opens, loaded."""
    until_real(game, lambda: find(game, "MarvoltMenuBtn_" + page)["interactable"],
               "the bottom menu")
    game.ok(cmd="tap", name="MarvoltMenuBtn_" + page)
    return loaded(game, page_url(server, page + ".php"), "the %s page" % page)


def page_text(game):
    return script(game, "document.body.innerText")


def local_match(game):
    """A match of two players on this device, played to its result and back
    to the start menu: the first side fills pole 0."""
    game.ok(cmd="tap", name="PlayerMatchBtn")
    game.until(lambda s: s["playFlag"] and not find(game, "CvrImage")["active"], 10,
               "the match")
    plies = 0
    while not game.state()["resultFlag"]:
        st = game.until(lambda s: s["resultFlag"] or (
            not s["processFlag"] and not s["ballFalling"] and s["playFlag"]), 10, "a turn")
        if st["resultFlag"]:
            break
        game.ok(cmd="pole", n=0 if plies % 2 == 0 else 1, action="tap")
        plies += 1
        game.ok(cmd="step", frames=2)
    game.ok(cmd="wait", name="ResultMenus", state={"visible": True}, timeout=10)
    game.ok(cmd="tap", name="ResultBackBtn")
    back_at_start_menu(game)


def watch_video_mission(game):
    """The settings dialog's video mission: its video watched to the end."""
    game.ok(cmd="tap", name="SettingBtn")
    game.ok(cmd="wait", name="MvltVideoButton", state={"visible": True, "interactable": True},
            timeout=10)
    game.ok(cmd="tap", name="MvltVideoButton")
    game.ok(cmd="ads", action="finish")
    until_real(game, lambda: marvolt(game)["missions"][VIDEO]["complete"], "the video mission")
    game.ok(cmd="tap", name="SetCloseBtn")


def collect(game, server):
    """The points page: the points not yet collected, collected."""
    menu(game, server, "point")
    click(game, "form button[type=submit]")
    loaded(game, page_url(server, "point.php?AppSecret=%s&Collected=1" % APP_SECRET),
           "the collected points")


def exchange(game, server, item="coin500"):
    """The items page: the item's exchange; the page the game then loads
    once it has paid it. The exchange's id."""
    menu(game, server, "item")
    click(game, "form:has(input[value=%s]) button" % item)
    url = loaded(game, page_url(server, "user_app_complete.php"), "the delivery page")
    return int(url.split("ID=")[1].split("&")[0])


def sign_out(game, server, op):
    """The account page's "logout" or "caution"."""
    menu(game, server, "account")
    click(game, "form:has(input[value=%s]) button" % op)
    until_real(game, lambda: not marvolt(game)["logined"], "the sign-out (%s)" % op)


def tour(start, server, shoot):
    """The portal's pages for a fresh player in Japan, shoot(name) at each:
    the invitation, the sign-in step, the signed-in page, the settings
    dialog's box, the missions after a played match, the points, the items,
    an exchange paid, the account. start() is a new run of the player's
    game (the invitation shows from its second start); the points to spend
    are an operator's (admin points set)."""
    game = start()
    at_start_menu(game)  # the first start only notes the invitation's check
    game.quit()
    game = start()
    at_start_menu(game)
    game.until(lambda s: invitation_shown(game), 2, "the invitation")
    shoot("invitation")
    game.ok(cmd="tap", name="MarvoltInfoLoginBtn")
    until_real(game, lambda: portal_shown(game), "the portal")
    loaded(game, server.origin + "/ap/signin", "the sign-in step")
    shoot("signin")
    user = sign_in(game, server, "あおい")
    shoot("signed-in")
    close_portal(game)
    local_match(game)
    server.admin("points", "set", user, "--points", "350")
    game.ok(cmd="tap", name="SettingBtn")
    game.until(lambda s: find(game, "MvltPortalButton")["visible"], 5, "the settings")
    shoot("settings")
    game.ok(cmd="tap", name="MvltPortalButton")
    until_real(game, lambda: portal_shown(game), "the portal")
    for page in ("mission", "point", "item"):
        menu(game, server, page)
        shoot(page)
    exchange(game, server)
    shoot("delivered")
    menu(game, server, "account")
    shoot("account")
    close_portal(game)
    game.quit()
