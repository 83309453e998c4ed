#!/usr/bin/env python3
"""The in-app privacy page end to end: the game against a real
talvorine-server (whose app service serves the privacy pages), its web views
in the real talvorine-webview helper on an Xvfb display of the test's own.

For each device language (English, Japanese):
- the title's privacy button opens the panel: the page's title in the
  header, one helper started, its view shown once the opening slide has
  ended, over the panel's page area, on the page of the device's language
  (the page's own language and address checked inside the helper's page);
- the close button slides the panel out; a second tap during that slide is
  ignored (the slide goes on, it does not start again); then the helper
  has ended, the overlay is off and the title takes taps again.

Skipped (with a line saying so) when the helper was not built or Xvfb is
missing. The game's frames are virtual, the helper's pages load in real
time: every wait runs frames until its state holds, bounded in real time
only so that a broken run ends."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from channel import Game  # noqa: E402
from server import Server  # noqa: E402
from web_pages import (find, helpers, loaded, open_privacy, script,  # noqa: E402
                       skip_reason, until_real, views)
from xvfb import Xvfb  # noqa: E402

PAGES = {"en": ("/appli/privacy/en/", "PRIVACY POLICY", "Privacy Policy"),
         "ja": ("/appli/privacy/jp/", "プライバシーポリシー", "プライバシーポリシー")}


def opens_and_closes(game, origin, lang):
    path, title, heading = PAGES[lang]
    # The view is shown once the opening slide has ended, over the page's area.
    view = open_privacy(game)
    assert find(game, "ZorvaneCanvas")["active"], "the overlay is on"
    assert find(game, "ZVWebViewTitle")["text"] == title
    assert not game.state()["processFlag"], "the opening's end releases the lock"
    assert len(views(game)) == 1 and len(helpers(game)) == 1, (views(game), helpers(game))
    assert view["frame"] == find(game, "ZVWebviewArea")["rect"], view
    assert loaded(game, origin + path, "the privacy page") == origin + path
    assert views(game)[0]["url"] == origin + path, views(game)
    assert script(game, "document.documentElement.lang") == lang
    shown = script(game, "document.querySelector('h1').textContent")
    assert shown == heading, shown

    rest = find(game, "ZVWebViewContent")["rect"][1]
    game.ok(cmd="tap", name="ZVWebViewCloseBtn")
    assert game.state()["processFlag"], "the closing slide holds the lock"
    first = find(game, "ZVWebViewContent")["rect"][1]
    assert first > rest, (first, rest)
    game.ok(cmd="tap", name="ZVWebViewCloseBtn")
    second = find(game, "ZVWebViewContent")["rect"][1]
    assert second > first, "the second tap started the slide again (%r, %r)" % (first, second)
    game.until(lambda s: not find(game, "ZVWebView")["active"], 2, "the panel's close")
    st = game.state()
    assert not st["processFlag"], "the title takes taps again"
    assert views(game) == [] and not find(game, "ZorvaneCanvas")["active"]
    until_real(game, lambda: not helpers(game), "the helper's end")
    assert find(game, "LoadSceneObj")["visible"], "the title stays"


def main():
    binary = os.path.abspath(sys.argv[1])
    folder = os.path.dirname(binary)
    if skip_reason(binary):
        print("skipped:", skip_reason(binary))
        return 0
    with tempfile.TemporaryDirectory() as data, Xvfb() as display, \
            Server(os.path.join(folder, "talvorine-server"), data) as server:
        server.start()
        for lang in ("en", "ja"):
            with tempfile.TemporaryDirectory() as game_data:
                game = Game(binary, game_data, *server.game_args(), lang=lang,
                            env=display.env())
                try:
                    opens_and_closes(game, server.origin, lang)
                    game.quit()
                finally:
                    game.kill()  # nothing when it has quit
            print("ok:", lang)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
