#!/usr/bin/env python3
"""Start-up end to end against the real talvorine-server: the app-service
checks, their notices and the title, each case a fresh game with its own
data folder, in English and Japanese where the texts matter.

- A clean start reaches the title's START GAME, then the start menu.
- Maintenance of the bundle or of "All", and a newer version, stop start-up
  on their notice: the start button never takes the player in; the notice's
  link opens the account page or the store's page of the app.
- A news notice shows its text; "Check More" only with a link, which it
  opens; "Close" goes on with start-up to the title.
- With the server down the no-network notice shows; once the server is back
  "Retry" passes the checks and start-up goes on.
- A rewarded video for "Result": finished pays once, closed early and
  failed pay nothing.

Frames are virtual; answers from the server come in real time. So every
wait runs frames until its condition holds, and the frames that pass while
a transfer is in flight do not count against the wait's frame-time bound:
the transfers end by their own time-outs."""
import contextlib
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from channel import Game  # noqa: E402
from server import Server  # noqa: E402

# This app's key in the property table (config/build-settings.dev.cmake).
BUNDLE = "com.talvorine.game"
# Only the chain enables the start button when the ads take this long to start.
NO_EARLY_ADS = ["--ad-init-delay", "600"]

NOTICES = ("AlertNetwork", "AlertUpdate", "AlertMaintenance", "AlertNews")

TEXTS = {
    "en": {
        "NetworkIndex": "No Network Connection",
        "NetworkDiscript": "Can't connect to the server.\n"
                           "Please check your internet connection and retry.",
        "NetworkLink": "Retry",
        "MaintenanceIndex": "Maintenance",
        "MaintenanceDiscript": "We are currently performing maintenance.\n"
                               "For maintenance period and details,\n"
                               "Please check on our official Twitter account.",
        "MaintenanceLink": "Official Twitter",
        "UpdateIndex": "New Version Available",
        "UpdateDiscript": "The latest version has been published in the store\n"
                          "Please update from the store",
        "UpdateLink": "Update Now",
        "NewsIndex": "Nortification",
        "NewsCheck": "Check More",
        "NewsClose": "Close",
    },
    "ja": {
        "NetworkIndex": "ネットワークに接続できません",
        "NetworkDiscript": "サーバーに接続できませんでした。\n通信環境をご確認のうえ、\n"
                           "再度お試しください。",
        "NetworkLink": "再試行",
        "MaintenanceIndex": "メンテナンス中",
        "MaintenanceDiscript": "現在メンテナンスを実施しております。\n期間や詳細については、\n"
                               "公式Twitterアカウントをご確認ください。",
        "MaintenanceLink": "公式Twitter",
        "UpdateIndex": "新しいバージョンがあります",
        "UpdateDiscript": "最新バージョンを公開しました。\nストアからアップデートをお願いします。",
        "UpdateLink": "今すぐアップデート",
        "NewsIndex": "お知らせ",
        "NewsCheck": "詳しく見る",
        "NewsClose": "閉じる",
    },
}

NEWS = {"en": "Winter Cup starts today!\nEvent matches count double.",
        "ja": "ウィンターカップ本日開幕！\nイベント戦のスコアが2倍です。"}
NEWS_LINK = "https://news.talvorine.invalid/winter-cup?from=app"


class Case:
    """One case: a fresh server folder, a fresh game folder, cleaned up after."""

    version = None

    def __init__(self, binary, stack):
        self.binary = binary
        self.stack = stack
        server_bin = os.path.join(os.path.dirname(binary), "talvorine-server")
        self.server = Server(server_bin, stack.enter_context(tempfile.TemporaryDirectory()))
        stack.callback(self.server.stop)

    def game(self, lang, *args, server=True):
        data = self.stack.enter_context(tempfile.TemporaryDirectory())
        game = Game(self.binary, data, *(self.server.game_args() if server else []), *args,
                    lang=lang)
        self.stack.callback(game.kill)
        return game

    def game_version(self):
        """The game's own version, read once from a game without a server."""
        if not Case.version:
            probe = self.game("en", server=False)
            Case.version = probe.version()
            probe.quit()
        return Case.version


def text(game, name):
    return game.ok(cmd="find", name=name)["text"]


def notice_shown(game):
    return any(game.visible(n) for n in NOTICES)


def only_notice(game, name, lang, *texts):
    """`name` is the one notice up, with its texts in `lang`."""
    for n in NOTICES:
        assert game.visible(n) == (n == name), (n, name)
    for t in texts:
        assert text(game, t) == TEXTS[lang][t], (lang, t, text(game, t))


def title_ready(game):
    b = game.ok(cmd="find", name="StartButton")
    return (b["interactable"] and b["text"] == "START GAME"
            and not game.ok(cmd="find", name="CvrImage")["active"]
            and not game.ok(cmd="find", name="ZorvaneCanvas")["active"])


def to_start_menu(game):
    game.ok(cmd="tap", name="StartButton")
    game.until(lambda s: game.visible("CpuMatchBtn") and not s["processFlag"]
               and not game.ok(cmd="find", name="CvrImage")["active"], 5, "the start menu")


def stays_stopped(game):
    """Start-up waits on the notice: a tap on the start button takes nobody in
    (whatever lies over it gets the tap)."""
    game.ok(cmd="tap", name="StartButton")
    game.ok(cmd="step", seconds=3)
    st = game.state()
    assert not st["eventDataDone"], "start-up went on"
    assert st["processFlag"], "the input lock of the start was released"
    assert game.ok(cmd="find", name="CvrImage")["active"], "the title's cover opened"
    assert not game.visible("CpuMatchBtn"), "the start menu opened"


def tap_opens(game, button):
    """Taps a button that hands one address to the system; that address."""
    before = len(game.ok(cmd="opened")["urls"])
    game.ok(cmd="tap", name=button)
    urls = game.ok(cmd="opened")["urls"]
    assert len(urls) == before + 1, urls
    return urls[-1]


def newer(version):
    parts = [int(p) for p in version.split(".")]
    parts[1 if len(parts) > 1 else 0] += 1
    return ".".join(map(str, parts))


# --- the cases ---------------------------------------------------------------------


def clean_start(case, lang):
    case.server.start()
    game = case.game(lang, *NO_EARLY_ADS)
    game.until(lambda s: title_ready(game), 10, "the title's START GAME")
    assert not notice_shown(game)
    to_start_menu(game)
    game.quit()


def maintenance(case, lang, bundle):
    if bundle != "All":
        # A bundle's own switch comes with its row, which a version makes.
        case.server.app_version(bundle, case.game_version())
    case.server.app_maintenance(bundle)
    case.server.start()
    game = case.game(lang)
    game.until(lambda s: notice_shown(game), 10, "a notice")
    only_notice(game, "AlertMaintenance", lang,
                "MaintenanceIndex", "MaintenanceDiscript", "MaintenanceLink")
    assert tap_opens(game, "MaintenanceLinkObj").startswith("https://")
    stays_stopped(game)
    only_notice(game, "AlertMaintenance", lang)
    game.quit()


def update(case, lang):
    store_id = BUNDLE + ".beta"
    case.server.app_version(BUNDLE, newer(case.game_version()), store_id)
    case.server.start()
    game = case.game(lang)
    game.until(lambda s: notice_shown(game), 10, "a notice")
    only_notice(game, "AlertUpdate", lang, "UpdateIndex", "UpdateDiscript", "UpdateLink")
    url = tap_opens(game, "UpdateLinkObj")
    assert "store/apps/details" in url and url.endswith("id=" + store_id), url
    stays_stopped(game)
    only_notice(game, "AlertUpdate", lang)
    game.quit()


def news(case, lang, link):
    case.server.app_notice(NEWS["en"], NEWS["ja"], NEWS_LINK if link else None)
    case.server.start()
    game = case.game(lang, *NO_EARLY_ADS)
    # Its buttons come once its text is laid out.
    game.until(lambda s: game.visible("NewsCloseObj"), 10, "the news notice's buttons")
    only_notice(game, "AlertNews", lang, "NewsIndex", "NewsClose")
    assert text(game, "NewsDiscript") == NEWS[lang], text(game, "NewsDiscript")
    assert game.visible("NewsCheckObj") == link
    if link:
        only_notice(game, "AlertNews", lang, "NewsCheck")
        assert tap_opens(game, "NewsCheckObj") == NEWS_LINK
    assert not game.state()["eventDataDone"], "start-up went on under the notice"
    game.ok(cmd="tap", name="NewsCloseObj")
    assert not notice_shown(game), "the notice stayed after Close"
    game.until(lambda s: title_ready(game), 10, "the title after Close")
    to_start_menu(game)
    game.quit()


def no_network(case, lang):
    # Started once for its certificate, then down: nobody listens on its port.
    case.server.start()
    case.server.stop()
    game = case.game(lang, *NO_EARLY_ADS)
    game.until(lambda s: notice_shown(game), 10, "a notice")
    only_notice(game, "AlertNetwork", lang, "NetworkIndex", "NetworkDiscript", "NetworkLink")
    stays_stopped(game)
    # Every transfer of the start has failed before the server comes back.
    game.until(lambda s: not s["httpPending"], 10, "the failed transfers")
    case.server.start()
    game.ok(cmd="tap", name="NetworkLinkObj")
    game.until(lambda s: title_ready(game), 10, "the title after Retry")
    # The start's upload of the player failed too; its alert repeats it.
    st = game.state()
    assert st["dialog"] == "Alert" and st["alertType"] == "NetworkError", st["dialog"]
    game.ok(cmd="tap", name="AlertButton")
    game.until(lambda s: s["dialog"] is None and not s["backendBusy"] and s["record"]["ID"] != 0,
               10, "the repeated upload")
    to_start_menu(game)
    game.quit()


def reward(case, outcome):
    case.server.start()
    game = case.game("en")
    game.until(lambda s: title_ready(game), 10, "the title's START GAME")
    to_start_menu(game)
    assert game.state()["resultVideoCount"] == 0
    if outcome == "fail":
        assert game.ok(cmd="ads", action="fail")["failed"] == "next"
    game.ok(cmd="reward", type="Result")
    if outcome == "finish":
        assert game.ok(cmd="ads", action="finish")["rewarded"]
    elif outcome == "close":
        game.ok(cmd="step", seconds=2)
        assert not game.ok(cmd="ads", action="close")["rewarded"]
    # The payment settles (the result dialog's payer also sends a score).
    game.ok(cmd="step", seconds=1)
    st = game.until(lambda s: not s["backendBusy"], 10, "the payment")
    assert not game.ok(cmd="ads")["showing"]
    assert st["resultVideoCount"] == (1 if outcome == "finish" else 0), (outcome, st)
    game.quit()


def main():
    binary = sys.argv[1]
    cases = [("clean start", clean_start, lang) for lang in ("en", "ja")]
    for lang in ("en", "ja"):
        cases += [("maintenance of the bundle", maintenance, lang, BUNDLE),
                  ("maintenance of All", maintenance, lang, "All"),
                  ("update", update, lang),
                  ("news with a link", news, lang, True),
                  ("news without a link", news, lang, False),
                  ("no network, then Retry", no_network, lang)]
    cases += [("rewarded video " + o, reward, o) for o in ("finish", "close", "fail")]
    for name, run, *args in cases:
        with contextlib.ExitStack() as stack:
            try:
                run(Case(binary, stack), *args)
            except BaseException:
                print("failed: %s %r" % (name, args), file=sys.stderr)
                raise
    print("start-up end to end: ok (%d cases)" % len(cases))


if __name__ == "__main__":
    main()
