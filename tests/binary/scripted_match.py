#!/usr/bin/env python3
"""Plays a two-player game through the automation channel with pole taps
only, checks the judged line, and takes an offscreen screenshot that must
show balls of both sides on the board."""
import json
import os
import struct
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from channel import Game  # noqa: E402


def read_png(path):
    """Decodes an 8-bit RGB/RGBA PNG without filters beyond the standard five."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append(line)
        prev = line
    return width, height, channels, rows


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        pictures = os.path.join(tmp, "pictures")
        env = dict(os.environ, XDG_PICTURES_DIR=pictures)
        game = Game(binary, tmp, "--start-mode", "pvp", render="offscreen", env=env)
        # Malformed input and unknown names get error replies; the game goes on.
        game.proc.stdin.write("not json\n")
        game.proc.stdin.flush()
        assert json.loads(game.proc.stdout.readline())["ok"] is False
        assert game.send(cmd="nope")["ok"] is False
        assert game.send(cmd="find", name="NoSuchThing")["ok"] is False
        assert game.send(cmd="pole", n=16, action="tap")["ok"] is False

        game.ok(cmd="wait", name="CvrImage", state={"active": False}, timeout=5)
        state = game.ok(cmd="state")
        assert state["playMode"] == "pvp" and state["playFlag"], state
        # Side 1 completes the space diagonal 0, 21, 42, 63 (line 72).
        for pole in [0, 5, 5, 10, 3, 10, 10, 15, 7, 15, 11, 15, 15]:
            game.ok(cmd="pole", n=pole, action="tap")
            game.ok(cmd="step", seconds=0.6)
        state = game.ok(cmd="state")
        assert state["overFlag"] and not state["playFlag"], state
        assert state["overNo"] == 72, state["overNo"]
        assert len(state["history"]) == 13
        game.ok(cmd="step", seconds=3)  # the line ends its blinking visible

        shot = os.path.join(tmp, "board.png")
        game.ok(cmd="screenshot", file=shot)
        w, h, ch, rows = read_png(shot)
        assert (w, h) == (640, 1136), (w, h)
        warm = cool = 0
        for row in rows[::2]:
            for x in range(0, w * ch, ch * 2):
                r, g, b = row[x], row[x + 1], row[x + 2]
                if r > g + 60 and r > b + 40: warm += 1
                if b > r + 60 and b > g + 10: cool += 1
        assert warm > 200 and cool > 200, "balls not visible: warm %d cool %d" % (warm, cool)
        # Sharing on the desktop: the picture lands in the pictures folder and
        # a note says so.
        game.ok(cmd="wait", name="ResultMenus", state={"visible": True}, timeout=5)
        game.ok(cmd="tap", name="ShareBtn")
        note = game.ok(cmd="find", name="NoteText")
        assert note["visible"] and "Picture saved" in note["text"], note
        saved = os.listdir(pictures)
        assert len(saved) == 1 and saved[0].endswith(".png"), saved
        game.quit()
    print("scripted match: ok")


if __name__ == "__main__":
    main()
