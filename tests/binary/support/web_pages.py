"""The game's web pages from a binary test or script: the game's web views in
the real talvorine-webview helper (on the Xvfb display the caller gives the
game), read and driven through the automation channel's `webview` command,
whose scripts run inside the helper's page as a player's taps would act.

The game's frames are virtual and the helper's pages load in real time, so
every wait here runs frames until its state holds, bounded in real time
only so that a broken run ends."""
import os
import shutil
import time

# A safety bound on each real-time wait (a page load on two busy cores).
REAL_SECONDS = 120


def skip_reason(binary):
    """Why a test of the real helper cannot run here ("": it can)."""
    if not os.access(os.path.join(os.path.dirname(binary), "talvorine-webview"), os.X_OK):
        return "talvorine-webview was not built (no webkit2gtk-4.1)"
    if not shutil.which("Xvfb"):
        return "no Xvfb (Debian package xvfb)"
    return ""


def until_real(game, done, what, seconds=REAL_SECONDS):
    """Runs frames until done() holds; its value."""
    deadline = time.monotonic() + seconds
    while True:
        value = done()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        game.ok(cmd="step", frames=1)
        time.sleep(0.02)  # the helper works on the same cores


def find(game, name):
    return game.ok(cmd="find", name=name)


def views(game):
    return game.ok(cmd="webview")["views"]


def script(game, js):
    """Runs JavaScript in the newest view's page; its value as text."""
    return game.ok(cmd="webview", script=js)["result"]


def shown_view(game):
    """Waits for a shown web view; its listing."""
    return until_real(game, lambda: next(iter(v for v in views(game) if v["shown"]), None),
                      "a shown web view")


def loaded(game, url_start, what=None):
    """Waits until the newest view's page itself (not only its load's
    start) is at an address beginning with url_start and done loading; that
    address."""
    seen = []

    def at():
        if not views(game):
            return None
        href, state = script(game, "location.href + ' ' + document.readyState").rsplit(" ", 1)
        seen[:] = [href, state]
        return href if href.startswith(url_start) and state == "complete" else None
    try:
        return until_real(game, at, what or url_start)
    except AssertionError as e:
        raise AssertionError("%s (the page: %r)" % (e, seen)) from None


def click(game, selector):
    """Clicks the page's first element matching the CSS selector, as a tap
    would; fails when there is none."""
    js = ("(function(){var e=document.querySelector(%r);if(!e)return 'none';e.click();"
          "return 'ok';})()" % selector)
    result = script(game, js)
    assert result == "ok", "nothing matches %s on %s" % (selector, script(game, "location.href"))


def helpers(game):
    """The pids of the game's running talvorine-webview children."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        if int(ppid) == game.proc.pid and comm.startswith("talvorine-webv") and state != "Z":
            found.append(int(pid))
    return found


def title_ready(game):
    """The title takes taps: start-up and the app service's checks are done."""
    b = find(game, "StartButton")
    return (b["interactable"] and b["text"] == "START GAME" and not find(game, "CvrImage")["active"]
            and not find(game, "ZorvaneCanvas")["active"])


def open_privacy(game):
    """From the title: the privacy button, then the shown view."""
    game.until(lambda s: title_ready(game), 30, "the title")
    game.ok(cmd="tap", name="PrivacyBtn")
    assert find(game, "ZVWebView")["active"], "the privacy button opened no panel"
    return shown_view(game)
