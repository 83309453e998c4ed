#!/usr/bin/env python3
"""The shop through the automation channel: three stones earned by watching
videos from the free-stone button, a ticket pack bought with them, and after
a restart on the same data folder the stones, tickets and the day's free
stones as they were, with the free-stone button off for the rest of the day."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from channel import Game  # noqa: E402


def to_start_menu(game):
    game.ok(cmd="wait", name="StartButton", state={"interactable": True, "text": "START GAME"},
            timeout=5)
    game.ok(cmd="wait", name="CvrImage", state={"active": False}, timeout=5)
    game.ok(cmd="tap", name="StartButton")
    game.ok(cmd="wait", name="ShopBtn", state={"visible": True}, timeout=5)
    game.ok(cmd="wait", name="CvrImage", state={"active": False}, timeout=5)


def open_shop(game):
    game.ok(cmd="tap", name="ShopBtn")
    st = game.state()
    assert st["dialog"] == "Shop", st["dialog"]
    return st["record"]


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        game = Game(binary, tmp)
        to_start_menu(game)
        before = open_shop(game)
        for n in range(1, 4):
            game.ok(cmd="wait", name="FreeStoneBtn", state={"interactable": True}, timeout=10)
            game.ok(cmd="tap", name="FreeStoneBtn")
            assert game.visible("ShopCover"), "the cover lies over the shop while the video runs"
            assert game.ok(cmd="ads", action="finish")["rewarded"]
            rec = game.until(lambda s: s["record"]["Stone"] == before["Stone"] + n,
                             what="stone %d" % n)["record"]
            assert rec["FreeStone"] == n, rec["FreeStone"]
            assert not game.visible("ShopCover")
        assert not game.ok(cmd="find", name="FreeStoneBtn")["interactable"], "3 a day"
        assert game.ok(cmd="find", name="ShopStoneText")["text"] == str(before["Stone"] + 3)

        game.ok(cmd="tap", name="TicketBuyBtn0")
        rec = game.state()["record"]
        assert rec["Stone"] == before["Stone"] and rec["Ticket"] == before["Ticket"] + 1, rec
        game.ok(cmd="tap", name="ShopCloseBtn")
        game.until(lambda s: s["dialog"] is None and not s["backendBusy"], what="the shop closed")
        game.quit()

        game = Game(binary, tmp)
        to_start_menu(game)
        after = open_shop(game)
        for key in ("Stone", "Ticket", "FreeStone"):
            assert after[key] == rec[key], (key, after[key], rec[key])
        assert game.ok(cmd="find", name="TicketHoldText")["text"] == str(rec["Ticket"])
        assert not game.ok(cmd="find", name="FreeStoneBtn")["interactable"]
        game.quit()
    print("shop: ok")


if __name__ == "__main__":
    main()
