#!/usr/bin/env python3
"""Connection caps and time-outs under a flood, over plain HTTP and over TLS.
Floods come from 127.0.0.2 and on (Linux routes all of 127/8 to loopback);
the health probe comes from 127.0.0.1.

- Caps (a server with --max-connections 24 and --max-connections-per-address
  8, time-outs long): eight idle connections from 127.0.0.2 are taken (one
  answered request on each shows it), three more from there are closed at
  once while the eight stay open, and /metrics counts three refusals for the
  address. Closing one gives its place back to the address. 127.0.0.3 and
  127.0.0.4 then fill the global cap, and one more from 127.0.0.5 is closed
  at once and counted as over the total. /healthz from 127.0.0.1 answers 200
  throughout, the cap full included.
- Time-outs (a server with --first-byte-timeout-ms 500 and
  --request-timeout-ms 2000): a connection that never sends (over TLS: never
  starts its handshake), one idle after its handshake, one idle after a
  reply, and a slow client that sends a byte now and then are all cut, while
  /healthz answers 200.

- A settings file's numbers keep the bounds of their flags.

Every wait is on a socket event or a poll of /metrics, each bounded by a
safety limit that a debug build on two busy cores never comes near."""
import os
import select
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from server import Server, parse_metrics  # noqa: E402

SAFETY_SECONDS = 60
PER_ADDRESS, TOTAL = 8, 24
CAPS = ["--max-connections", str(TOTAL), "--max-connections-per-address", str(PER_ADDRESS),
        "--first-byte-timeout-ms", "60000", "--request-timeout-ms", "60000"]
TIMEOUTS = ["--first-byte-timeout-ms", "500", "--request-timeout-ms", "2000"]
REFUSED = 'tvs_connections_refused_total{reason="%s"}'
OPEN = "tvs_connections_open"


def read_some(sock):
    """What one read gives without waiting: bytes, b"" at the end, None when
    nothing whole came (a TLS record that is not data, such as a session ticket)."""
    limit = sock.gettimeout()
    sock.settimeout(0)
    try:
        return sock.recv(65536)
    except (ssl.SSLWantReadError, BlockingIOError):
        return None
    except OSError:  # reset, or TLS cut without its closing alert
        return b""
    finally:
        sock.settimeout(limit)


def readable(sock, seconds):
    if isinstance(sock, ssl.SSLSocket) and sock.pending():
        return True
    return bool(select.select([sock], [], [], seconds)[0])


def wait_closed(sock, what):
    """Waits until the server ends `sock` (EOF or reset), reading whatever comes."""
    deadline = time.monotonic() + SAFETY_SECONDS
    while time.monotonic() < deadline:
        if readable(sock, deadline - time.monotonic()) and read_some(sock) == b"":
            sock.close()
            return
    raise AssertionError("%s: still open after %d s" % (what, SAFETY_SECONDS))


class Held:
    """A connection that the server has taken: one request answered on it."""

    def __init__(self, server, source):
        self.sock = server.raw_socket(source)
        self.source = source
        assert self.get("/healthz")[0] == 200

    def get(self, path):
        """(status, body) of a keep-alive GET."""
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode())
        data = b""
        while True:
            head, sep, body = data.partition(b"\r\n\r\n")
            if sep:
                length = next((int(line.split(b":")[1]) for line in head.split(b"\r\n")
                               if line.lower().startswith(b"content-length:")), 0)
                if len(body) >= length:
                    return int(head.split()[1]), body[:length].decode()
            assert readable(self.sock, SAFETY_SECONDS), "no reply to GET %s" % path
            chunk = read_some(self.sock)
            assert chunk != b"", "connection from %s closed during GET %s" % (self.source, path)
            data += chunk or b""

    def metrics(self):
        status, body = self.get("/metrics")
        assert status == 200, status
        return parse_metrics(body)

    def still_open(self):
        return not readable(self.sock, 0)

    def close(self):
        self.sock.close()


def refused(metrics, reason):
    return metrics.get(REFUSED % reason, 0)


def wait_open_count(probe, count):
    """Polls /metrics on `probe` until the server counts `count` open connections."""
    deadline = time.monotonic() + SAFETY_SECONDS
    while time.monotonic() < deadline:
        m = probe.metrics()
        if m.get(OPEN) == count:
            return m
        time.sleep(0.02)
    raise AssertionError("open connections: %r, want %d" % (m.get(OPEN), count))


def assert_healthy(server):
    assert server.get("/healthz") == b"ok\n"


def caps(server):
    held = [Held(server, "127.0.0.2") for _ in range(PER_ADDRESS)]
    probe = held[0]
    before = probe.metrics()
    for _ in range(3):
        wait_closed(server.raw_socket("127.0.0.2", handshake=False), "over the address cap")
    assert all(h.still_open() for h in held), "a connection within the cap was closed"
    m = probe.metrics()
    assert refused(m, "address") == refused(before, "address") + 3, m
    assert_healthy(server)

    # A closed connection gives its place back.
    held.pop().close()
    wait_open_count(probe, PER_ADDRESS - 1)
    held.append(Held(server, "127.0.0.2"))

    # Other addresses fill the global cap; the probe address still gets in.
    wait_open_count(probe, PER_ADDRESS)
    for source in ("127.0.0.3", "127.0.0.4"):
        held += [Held(server, source) for _ in range(PER_ADDRESS)]
    assert len(held) == TOTAL
    wait_closed(server.raw_socket("127.0.0.5", handshake=False), "over the global cap")
    m = probe.metrics()
    assert refused(m, "total") == refused(before, "total") + 1, m
    assert refused(m, "address") == refused(before, "address") + 3, m
    assert all(h.still_open() for h in held), "a connection within the caps was closed"
    assert_healthy(server)
    assert server.metrics()[REFUSED % "total"] == refused(m, "total")
    for h in held:
        h.close()


def timeouts(server):
    cut = [("a connection that never sends", server.raw_socket("127.0.0.2", handshake=False))]
    if not server.plain:
        cut.append(("idle after the handshake", server.raw_socket("127.0.0.2")))
    after_reply = Held(server, "127.0.0.2")
    cut.append(("idle after a reply", after_reply.sock))
    slow = server.raw_socket("127.0.0.3")
    assert_healthy(server)

    # The slow client: a header that never ends, a byte every tenth of a second
    # (pacing the client, not waiting for the server).
    dribble = b"GET /healthz HTTP/1.1\r\nX-Slow: " + b"a" * 4000
    deadline = time.monotonic() + SAFETY_SECONDS
    sent = 0
    while True:
        assert time.monotonic() < deadline, "the slow client was never cut"
        if readable(slow, 0.1) and read_some(slow) == b"":
            break
        try:
            slow.sendall(dribble[sent:sent + 1])
        except OSError:
            break
        sent += 1
    slow.close()
    for what, sock in cut:
        wait_closed(sock, what)
    assert_healthy(server)


def settings_bounds(server_bin):
    """A settings file's numbers keep the bounds of their flags: the server
    refuses to start rather than run with no network thread or a cap of 0."""
    for line, key in (("threads = 0", "threads"), ("max_connections = 0", "max_connections"),
                      ("first_byte_timeout_ms = 700000", "first_byte_timeout_ms")):
        with tempfile.TemporaryDirectory() as data:
            config = os.path.join(data, "serve.toml")
            with open(config, "w") as f:
                f.write(line + "\n")
            run = subprocess.run([server_bin, "serve", "--config", config, "--data-dir", data,
                                  "--plain-http", "--listen", "127.0.0.1:0"],
                                 capture_output=True, text=True, timeout=SAFETY_SECONDS)
            if run.returncode != 2 or key not in run.stderr or "within" not in run.stderr:
                raise SystemExit("%r in a settings file: exit %d, %r" %
                                 (line, run.returncode, run.stderr))
    print("settings file bounds: ok", flush=True)


def main():
    server_bin = os.path.join(os.path.dirname(sys.argv[1]), "talvorine-server")
    settings_bounds(server_bin)
    for transport, extra in (("plain HTTP", ["--plain-http"]), ("TLS", [])):
        for what, args, case in (("caps", CAPS, caps), ("time-outs", TIMEOUTS, timeouts)):
            with tempfile.TemporaryDirectory() as data, \
                    Server(server_bin, data, serve_args=args + extra) as server:
                server.start()
                case(server)
            print("%s, %s: ok" % (transport, what), flush=True)


if __name__ == "__main__":
    main()
