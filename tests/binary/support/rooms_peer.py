"""A bare room-service client for the binary tests, written against the wire
format alone (docs/rooms-protocol.md): WebSocket over TLS by hand, and the
part of MessagePack the room messages use. It says whatever a test tells it
to, well-formed or not, so it can stand in for a player's device, take a
server seat, or be the hostile peer whose calls a game must refuse.

Reading never blocks for long: poll() takes what has arrived; expect() polls
and, between polls, calls a `drive` function (which steps the games) until a
message matches, so waits end on events, not on sleeps."""
import base64
import hashlib
import os
import select
import socket
import ssl
import struct

# Op codes.
HELLO, SET_PLAYER, JOIN_RANDOM, CREATE_ROOM, JOIN_ROOM, SET_ROOM, RPC, LEAVE = range(1, 9)
WELCOME, BYE, JOINED, CREATED, FAILED, ENTERED, CHANGED, LEFT_PLAYER, ROOM_CHANGED, \
    RPC_EVENT, LEFT = range(101, 112)
NAMES = {WELCOME: "Welcome", BYE: "Bye", JOINED: "Joined", CREATED: "Created",
         FAILED: "Failed", ENTERED: "PlayerEntered", CHANGED: "PlayerChanged",
         LEFT_PLAYER: "PlayerLeft", ROOM_CHANGED: "RoomChanged", RPC_EVENT: "RpcEvent",
         LEFT: "Left"}

WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


# --- MessagePack ------------------------------------------------------------

class F32(float):
    """A value sent as a MessagePack float 32 (a Python float alone is ambiguous)."""


def pack(v):
    if v is None:
        return b"\xc0"
    if v is True:
        return b"\xc3"
    if v is False:
        return b"\xc2"
    if isinstance(v, float):  # F32 and plain floats alike: the protocol speaks float 32
        return b"\xca" + struct.pack(">f", v)
    if isinstance(v, int):
        if 0 <= v < 0x80:
            return bytes([v])
        if -32 <= v < 0:
            return struct.pack(">b", v)
        if -2**31 <= v < 2**31:
            return b"\xd2" + struct.pack(">i", v)
        if 0 <= v < 2**64:
            return b"\xcf" + struct.pack(">Q", v)
        return b"\xd3" + struct.pack(">q", v)
    if isinstance(v, str):
        b = v.encode()
        if len(b) < 32:
            return bytes([0xa0 | len(b)]) + b
        if len(b) < 256:
            return b"\xd9" + bytes([len(b)]) + b
        return b"\xda" + struct.pack(">H", len(b)) + b
    if isinstance(v, (bytes, bytearray)):
        b = bytes(v)
        if len(b) < 256:
            return b"\xc4" + bytes([len(b)]) + b
        return b"\xc5" + struct.pack(">H", len(b)) + b
    if isinstance(v, (list, tuple)):
        head = bytes([0x90 | len(v)]) if len(v) < 16 else b"\xdc" + struct.pack(">H", len(v))
        return head + b"".join(pack(x) for x in v)
    if isinstance(v, dict):
        head = bytes([0x80 | len(v)]) if len(v) < 16 else b"\xde" + struct.pack(">H", len(v))
        return head + b"".join(pack(k) + pack(x) for k, x in v.items())
    raise TypeError("cannot pack %r" % (v,))


def unpack(data, at=0):
    """One value from `data` at `at`: (value, next offset)."""
    b = data[at]
    at += 1

    def take(n):
        return data[at:at + n], at + n

    if b < 0x80:
        return b, at
    if b >= 0xe0:
        return b - 0x100, at
    if 0xa0 <= b <= 0xbf:
        s, at = take(b & 0x1f)
        return s.decode(), at
    if 0x90 <= b <= 0x9f:
        return _seq(data, at, b & 0x0f)
    if 0x80 <= b <= 0x8f:
        return _map(data, at, b & 0x0f)
    if b == 0xc0:
        return None, at
    if b in (0xc2, 0xc3):
        return b == 0xc3, at
    fixed = {0xca: ">f", 0xcb: ">d", 0xcc: ">B", 0xcd: ">H", 0xce: ">I", 0xcf: ">Q",
             0xd0: ">b", 0xd1: ">h", 0xd2: ">i", 0xd3: ">q"}
    if b in fixed:
        raw, at = take(struct.calcsize(fixed[b]))
        return struct.unpack(fixed[b], raw)[0], at
    sized = {0xd9: (1, "str"), 0xda: (2, "str"), 0xdb: (4, "str"),
             0xc4: (1, "bin"), 0xc5: (2, "bin"), 0xc6: (4, "bin"),
             0xdc: (2, "arr"), 0xdd: (4, "arr"), 0xde: (2, "map"), 0xdf: (4, "map")}
    if b in sized:
        width, kind = sized[b]
        raw, at = take(width)
        n = int.from_bytes(raw, "big")
        if kind == "arr":
            return _seq(data, at, n)
        if kind == "map":
            return _map(data, at, n)
        s, at = take(n)
        return (s.decode() if kind == "str" else bytes(s)), at
    raise ValueError("MessagePack byte 0x%02x is not used by the room messages" % b)


def _seq(data, at, n):
    out = []
    for _ in range(n):
        v, at = unpack(data, at)
        out.append(v)
    return out, at


def _map(data, at, n):
    out = {}
    for _ in range(n):
        k, at = unpack(data, at)
        out[k], at = unpack(data, at)
    return out, at


def call(name, *args):
    """A remote call's payload: [name, args...]; ints as integers, floats as float 32."""
    return pack([name, *args])


class Message:
    """A server message: its op, its name and its fields after the op."""

    def __init__(self, fields):
        self.op, self.fields = fields[0], fields[1:]
        self.name = NAMES.get(self.op, str(self.op))

    def call(self):
        """An RpcEvent's (sender, [name, args...]), decoded."""
        assert self.op == RPC_EVENT, self
        return self.fields[0], unpack(self.fields[1])[0]

    def __repr__(self):
        return "%s%r" % (self.name, self.fields)


# --- WebSocket over TLS -----------------------------------------------------

class Peer:
    def __init__(self, port, cafile, host="127.0.0.1", path="/rooms"):
        raw = socket.create_connection((host, port), timeout=10)
        ctx = ssl.create_default_context(cafile=cafile)
        self.sock = ctx.wrap_socket(raw, server_hostname=host)
        key = base64.b64encode(os.urandom(16))
        self.sock.sendall(b"GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\n"
                          b"Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                          b"Sec-WebSocket-Version: 13\r\n\r\n"
                          % (path.encode(), host.encode(), port, key))
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the server closed during the upgrade")
            self.buf += chunk
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        assert lines[0].split()[1] == "101", lines[0]
        accept = base64.b64encode(hashlib.sha1(key + WS_GUID).digest()).decode()
        headers = {k.strip().lower(): v.strip() for k, v in
                   (line.split(":", 1) for line in lines[1:] if ":" in line)}
        assert headers.get("sec-websocket-accept") == accept, headers
        self.closed = None  # (code, reason) once the server has closed
        self.inbox = []     # messages polled and not yet taken by expect()
        self.log = []       # every message received, in order

    # Frames.
    def _send_frame(self, opcode, payload):
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x80 | opcode])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + body)

    def _read_available(self, timeout):
        """Appends what the socket has (waiting up to `timeout` s for the first bytes)."""
        if not self.sock.pending():
            ready, _, _ = select.select([self.sock], [], [], timeout)
            if not ready:
                return
        try:
            chunk = self.sock.recv(65536)
        except ssl.SSLWantReadError:
            return
        if not chunk:
            self.closed = self.closed or (1006, "")
            return
        self.buf += chunk

    def _frames(self):
        while len(self.buf) >= 2:
            b0, b1 = self.buf[0], self.buf[1]
            n, at = b1 & 0x7f, 2
            if n == 126:
                if len(self.buf) < 4:
                    return
                n, at = struct.unpack(">H", self.buf[2:4])[0], 4
            elif n == 127:
                if len(self.buf) < 10:
                    return
                n, at = struct.unpack(">Q", self.buf[2:10])[0], 10
            assert not b1 & 0x80, "a server frame is never masked"
            if len(self.buf) < at + n:
                return
            payload, self.buf = self.buf[at:at + n], self.buf[at + n:]
            yield b0 & 0x0f, payload

    def poll(self, timeout=0.0):
        """Reads what has arrived; the new messages (also kept in inbox)."""
        if self.closed:
            return []
        self._read_available(timeout)
        new = []
        for opcode, payload in self._frames():
            if opcode == 0x2:
                at = 0
                while at < len(payload):
                    fields, at = unpack(payload, at)
                    new.append(Message(fields))
            elif opcode == 0x9:
                self._send_frame(0xA, payload)
            elif opcode == 0x8:
                code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 1005
                self.closed = (code, payload[2:].decode(errors="replace"))
                try:
                    self._send_frame(0x8, payload[:2])
                except OSError:
                    pass
        self.inbox += new
        self.log += new
        return new

    def expect(self, pred, drive=None, polls=3000, what="a message"):
        """The first message (received since the last take) that pred holds for,
        taken from the inbox with those before it; drive() runs between polls."""
        for _ in range(polls):
            for i, m in enumerate(self.inbox):
                if pred(m):
                    del self.inbox[:i + 1]
                    return m
            if self.closed:
                break
            if drive:
                drive()
            self.poll(0 if drive else 0.05)
        raise AssertionError("no %s; closed %r; inbox %r" % (what, self.closed, self.inbox[-8:]))

    def expect_op(self, op, drive=None, **kw):
        return self.expect(lambda m: m.op == op, drive, what=NAMES[op], **kw)

    # Messages.
    def send(self, *messages):
        """One frame holding the messages (each a list [op, fields...])."""
        self._send_frame(0x2, b"".join(pack(m) for m in messages))

    def send_raw(self, payload, opcode=0x2):
        self._send_frame(opcode, payload)

    def hello(self, nickname, props, app_version="4", region=""):
        self.send([HELLO, 1, app_version, region, nickname, props])

    def greet(self, nickname, props, **kw):
        """Hello, then the answer: Welcome (its actor) or Bye (raises)."""
        self.hello(nickname, props, **kw)
        m = self.expect(lambda m: m.op in (WELCOME, BYE), what="the greeting")
        if m.op == BYE:
            raise ConnectionRefusedError(m.fields[0])
        self.actor = m.fields[0]
        return self.actor

    def set_player(self, props, nickname=None):
        self.send([SET_PLAYER, nickname, props])

    def create_room(self, name="", props=None, max_players=2, visible=True):
        self.send([CREATE_ROOM, name, max_players, visible, props or {}])

    def join_room(self, name):
        self.send([JOIN_ROOM, name])

    def join_random(self):
        self.send([JOIN_RANDOM])

    def rpc(self, name, *args):
        self.send([RPC, call(name, *args)])

    def rpc_payload(self, payload):
        self.send([RPC, payload])

    def leave(self):
        self.send([LEAVE])

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
