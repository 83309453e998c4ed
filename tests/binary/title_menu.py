#!/usr/bin/env python3
"""The title and the start menu through the automation channel: the start
button once start-up is done, the contact mail handed to the system, the
start menu, a random match that ends in the guest fallback, and the back
key quitting the app at once."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from channel import Game  # noqa: E402


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        game = Game(binary, tmp)
        game.ok(cmd="wait", name="StartButton", state={"interactable": True, "text": "START GAME"},
                timeout=5)
        game.ok(cmd="wait", name="CvrImage", state={"active": False}, timeout=5)
        assert game.ok(cmd="find", name="VersionText")["text"].startswith("Version "), "version"

        game.ok(cmd="tap", name="ContactBtn")
        urls = game.ok(cmd="opened")["urls"]
        assert urls and urls[-1].startswith("mailto:"), urls

        game.ok(cmd="tap", name="StartButton")
        game.ok(cmd="wait", name="CpuMatchBtn", state={"visible": True}, timeout=5)
        game.ok(cmd="wait", name="CvrImage", state={"active": False}, timeout=5)
        assert not game.visible("LoadSceneObj")

        game.ok(cmd="tap", name="OnlineMatchBtn")
        for _ in range(60):
            st = game.state()
            if st["playFlag"] and not st["processFlag"]:
                break
            game.ok(cmd="step", seconds=1)
        else:
            raise AssertionError("no guest fallback: %r" % st)
        assert st["playMode"] == "offline" and st["playerTurn"] == 2, st

        # The back key quits at once, as on a phone.
        # Whether the reply comes before the end is not the point.
        game.proc.stdin.write('{"cmd": "key", "name": "back", "id": 99}\n')
        game.proc.stdin.flush()
        game.proc.wait(timeout=30)
        assert game.proc.returncode == 0, game.proc.returncode
    print("title and start menu: ok")


if __name__ == "__main__":
    main()
