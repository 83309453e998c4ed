#!/usr/bin/env python3
"""Start-up faults: without a display the windowed game stops with one clear
message and a non-zero exit; a settings file that is not a store is moved
aside (never deleted) and the game starts on a new one."""
import glob
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from channel import Game  # noqa: E402


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        run = subprocess.run([binary, "--data-dir", tmp], env=env, capture_output=True,
                             text=True, timeout=60)
        assert run.returncode != 0, run
        assert "no display" in run.stderr and "--headless" in run.stderr, run.stderr

        with open(os.path.join(tmp, "settings.db"), "wb") as f:
            f.write(b"this is not a settings store" * 100)
        game = Game(binary, tmp, "--start-mode", "pvp")
        game.ok(cmd="wait", name="CvrImage", state={"active": False}, timeout=5)
        assert game.state()["playFlag"]
        game.quit()
        moved = glob.glob(os.path.join(tmp, "settings.db.corrupt-*"))
        assert len(moved) == 1, os.listdir(tmp)
        with open(moved[0], "rb") as f:
            assert f.read().startswith(b"this is not a settings store")
    print("start-up faults: ok")


if __name__ == "__main__":
    main()
