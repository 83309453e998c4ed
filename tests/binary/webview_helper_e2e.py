#!/usr/bin/env python3
"""The web view helper, talvorine-webview, for real: WebKit under an Xvfb of
the test's own, against local HTTPS pages served here with a self-signed
certificate that the helper is told to trust.

- create with options answers ready; the user agent carries the suffix;
- load delivers page started, then page finished with the HTTP status (200,
  404); a bad certificate, a closed port or a file that is no page (not
  downloaded) delivers load failed instead;
- a link to talvorine:// (and to the extra scheme) is not loaded but
  delivered as a message: the page it came from, scheme, path and the
  arguments decoded, escapes and all;
- back returns to the page before; reload with the cache cleared fetches the
  page again;
- a snapshot of the shown page is a PNG that is not blank;
- destroy ends the helper, and so does closing its input.

Skipped (with a line saying so) when the helper was not built or Xvfb is
missing. Events come in real time: each wait is for a line from the helper,
bounded only so that a broken run ends."""
import http.server
import os
import queue
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import zlib
from urllib.parse import quote, unquote

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from xvfb import Xvfb  # noqa: E402

EVENT_SECONDS = 60  # a safety bound on each event, never a wait for a state
GREEN = (0x22, 0xAA, 0x66)

PAGES = {
    "/index.html": """<!doctype html><html><head><title>one</title></head>
<body style="margin:0;background:#22aa66;font:32px sans-serif">
<h1 style="color:#fff">TALVORINE</h1>
<a id="msg" href="talvorine://changeItem?ID=3&amp;Kind=Currency&amp;Nums=500&amp;note=a%20b%26c%3D%25+d">go</a>
<a id="app" href="appid://com.example.game">app</a>
<a id="next" href="second.html">next</a>
</body></html>""",
    "/second.html": "<!doctype html><html><body>second</body></html>",
    "/file.bin": "\x00\x01 not a page",
}


def field(s):
    out = []
    for ch in s.encode():
        out.append("%%%02X" % ch if ch in b"% " or ch < 0x20 or ch == 0x7F else chr(ch))
    text = "".join(out)
    return "-" if text == "" else ("%2D" if text == "-" else text)


def fields(line):
    return ["" if f == "-" else unquote(f) for f in line.split(" ") if f]


class Pages(http.server.BaseHTTPRequestHandler):
    hits = {}
    agents = []

    def do_GET(self):
        path = self.path.split("?")[0]
        Pages.hits[path] = Pages.hits.get(path, 0) + 1
        Pages.agents.append(self.headers.get("User-Agent", ""))
        body = PAGES.get(path)
        self.send_response(200 if body else 404)
        data = (body or "not here").encode()
        kind = "application/octet-stream" if path.endswith(".bin") else "text/html; charset=utf-8"
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "max-age=3600")
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def make_cert(folder, name):
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=" + name,
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def serve(cert, key):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True,
                                    do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def png_pixels(path):
    """The RGB pixels of an 8-bit, non-interlaced RGB or RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and color in (2, 6) and interlace == 0, (depth, color)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    bpp = 3 if color == 2 else 4
    raw, stride, prev, pixels = zlib.decompress(idat), w * bpp, bytearray(w * bpp), []
    for y in range(h):
        ftype, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        pixels.extend(tuple(line[i:i + 3]) for i in range(0, stride, bpp))
        prev = line
    return w, h, pixels


class Helper:
    def __init__(self, program, env):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.events.put(fields(line.decode().rstrip("\n")))
        self.events.put(None)

    def send(self, *args):
        self.proc.stdin.write((" ".join(field(a) for a in args) + "\n").encode())
        self.proc.stdin.flush()

    def next(self):
        try:
            return self.events.get(timeout=EVENT_SECONDS)
        except queue.Empty:
            raise AssertionError("no event from the helper")

    def until(self, *kinds):
        """The next event of one of these kinds; address changes and scripts'
        answers between are passed."""
        while True:
            e = self.next()
            assert e is not None, "the helper ended"
            if e[0] in kinds:
                return e
            assert e[0] in ("url", "ready", "script-done"), "unexpected event %r" % (e,)

    def loaded(self, url, status=200):
        """The next page: started, then finished with this status."""
        e = self.until("started", "finished", "failed")
        assert e == ["started", url], e
        e = self.until("started", "finished", "failed")
        assert e == ["finished", str(status), url], e

    def page(self, url, status=200):
        self.send("load", url)
        self.loaded(url, status)

    def click(self, element):
        self.send("script", element, "document.getElementById('%s').click()" % element)


def run(program, folder, display):
    cert, key = make_cert(folder, "trusted")
    other_cert, other_key = make_cert(folder, "untrusted")
    good, bad = serve(cert, key), serve(other_cert, other_key)
    origin = "https://127.0.0.1:%d" % good.server_address[1]

    h = Helper(program, display.env())
    h.send("create", "ua-suffix= TalvorineApp", "spinner=1", "scheme=appid", "ca-file=" + cert)
    assert h.until("ready") == ["ready"]
    h.send("frame", "0", "0", "360", "480")
    h.send("show")

    h.page(origin + "/index.html")
    assert Pages.agents[-1].endswith(" TalvorineApp"), Pages.agents[-1]

    h.click("msg")
    assert h.until("message") == [
        "message", origin + "/index.html",
        "talvorine://changeItem?ID=3&Kind=Currency&Nums=500&note=a%20b%26c%3D%25+d",
        "talvorine", "changeItem", "ID", "3", "Kind", "Currency", "Nums", "500",
        "note", "a b&c=% d"]
    h.click("app")
    assert h.until("message")[2:5] == ["appid://com.example.game", "appid", "com.example.game"]

    h.click("next")
    h.loaded(origin + "/second.html")
    h.send("back")
    h.loaded(origin + "/index.html")

    fetched = Pages.hits["/index.html"]
    h.send("reload", "1")
    h.loaded(origin + "/index.html")
    assert Pages.hits["/index.html"] == fetched + 1, "the reload came from a cache"

    shot = os.path.join(folder, "page shot.png")
    h.send("snapshot", shot)
    assert h.until("snapshot", "snapshot-failed") == ["snapshot", shot]
    w, hh, pixels = png_pixels(shot)
    assert (w, hh) == (360, 480), (w, hh)
    green = sum(1 for p in pixels if all(abs(a - b) <= 8 for a, b in zip(p, GREEN)))
    assert green > len(pixels) // 2, "the page's background is missing from its snapshot"
    assert len(set(pixels)) > 2, "the snapshot is one flat colour"

    h.page(origin + "/missing", 404)

    # Another host's certificate, self-signed too, is not trusted; a closed
    # port answers nothing; a file is no page (and is not downloaded). All
    # are load failures, and no page finishes.
    for url in (origin + "/file.bin","https://localhost:%d/index.html" % bad.server_address[1],
                "https://127.0.0.1:%d/" % closed_port()):
        h.send("load", url)
        e = h.until("started", "finished", "failed")
        assert e == ["started", url], e
        e = h.until("started", "finished", "failed")
        assert e[:2] == ["failed", url], e

    h.send("destroy")
    assert h.proc.wait(timeout=EVENT_SECONDS) == 0

    # A helper whose game has gone (its input closed) ends too.
    h2 = Helper(program, display.env())
    h2.send("create")
    assert h2.until("ready") == ["ready"]
    h2.proc.stdin.close()
    assert h2.proc.wait(timeout=EVENT_SECONDS) == 0
    good.shutdown()
    bad.shutdown()


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    game = os.path.abspath(sys.argv[1])
    program = os.path.join(os.path.dirname(game), "talvorine-webview")
    if not os.access(program, os.X_OK):
        print("skipped: talvorine-webview was not built (no webkit2gtk-4.1)")
        return 0
    if not Xvfb.available():
        print("skipped: no Xvfb (Debian package xvfb)")
        return 0
    with tempfile.TemporaryDirectory() as folder, Xvfb() as display:
        run(program, folder, display)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
