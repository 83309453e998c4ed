"""The game backend's requests as the game sends them, without the game: a
keep-alive connection of its own to a Server (support/server.py), players
that hold their own device credential, the write forms (user data, ranking
and event score sends) and the reads that show what was stored (a ranking's
own place, score and top rows; an event's "userScore").

A request that could not leave (no connection) raises NotSent; one whose
connection broke after it may have left raises OSError or HTTPException:
the caller decides what that write then counts as."""
import datetime
import http.client
import json
import secrets
import urllib.parse

PATH = "/appli/TALVORINE/"
CREDENTIAL = "X-Talvorine-Credential"
USER, SCORE, RANKING = "mysql_UserData.php", "mysql_ScoreData.php", "mysql_RankingData.php"


class NotSent(Exception):
    """The connection could not be made: nothing of the request left."""


def play_time(t):
    """The game's "playTime" text of a UTC datetime."""
    return t.strftime("%Y-%m-%d %H:%M:%S")


def request_bytes(server, script, form, player=None):
    """One request as it goes on the wire, for a test that writes it by hand."""
    body = urllib.parse.urlencode(form)
    head = ["POST %s%s HTTP/1.1" % (PATH, script), "Host: 127.0.0.1:%d" % server.port,
            "Content-Type: application/x-www-form-urlencoded",
            "Content-Length: %d" % len(body)]
    if player is not None:
        head.append("%s: %s" % (CREDENTIAL, player.credential))
    return ("\r\n".join(head) + "\r\n\r\n" + body).encode()


class Player:
    """A device: its UUID and credential, and once created its number."""

    def __init__(self, index):
        self.index = index
        self.uuid = "e2e%d%s" % (index, secrets.token_hex(8))
        self.credential = secrets.token_urlsafe(32)
        self.id = 0

    def fields(self, seq):
        """The user data of this player's `seq`-th version (0: as created); every
        field follows from `seq`, so a stored record tells which write it is."""
        return {"name": "p%ds%d" % (self.index, seq), "rank": 1 + seq % 90, "ball": seq % 7,
                "stage": seq % 5, "back": seq % 3, "coin": seq, "stone": 2 * seq + 1,
                "ticket": seq % 97, "os": "PC", "lastPlay": "", "eventPlay": ""}

    def create_form(self):
        return {"mode": "create", "id": 0, "uuid": self.uuid, **self.fields(0)}

    def update_form(self, seq):
        return {"mode": "update", "id": self.id, "uuid": self.uuid, **self.fields(seq)}

    def ranking_form(self, amount, when):
        return {"mode": "send", "userid": self.id, "score": amount, "playTime": play_time(when)}

    def event_form(self, event, amount, room):
        return {"mode": "send_v2", "eventid": event, "userid": self.id, "score": amount,
                "roomid": room, "type": "RESULT"}


class Backend:
    """One keep-alive connection to the server's backend scripts."""

    def __init__(self, server):
        self.server = server
        self.conn = None

    def close(self):
        if self.conn:
            self.conn.close()
        self.conn = None

    def _connect(self):
        if self.server.plain:
            conn = http.client.HTTPConnection("127.0.0.1", self.server.port,
                                              timeout=self.server.REQUEST_SECONDS)
        else:
            conn = http.client.HTTPSConnection("127.0.0.1", self.server.port,
                                               timeout=self.server.REQUEST_SECONDS,
                                               context=self.server.context())
        try:
            conn.connect()  # the TLS handshake too: no request bytes yet
        except OSError as e:
            conn.close()
            raise NotSent(repr(e)) from e
        self.conn = conn

    def post(self, script, form, player=None):
        """(HTTP status, reply objects); `player` sends its credential."""
        if self.conn is None:
            self._connect()
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        if player is not None:
            headers[CREDENTIAL] = player.credential
        try:
            self.conn.request("POST", PATH + script, urllib.parse.urlencode(form), headers)
            reply = self.conn.getresponse()
            body = reply.read()
        except BaseException:
            self.close()
            raise
        if reply.will_close:
            self.close()
        return reply.status, json.loads(body)

    def result(self, script, form, player=None):
        """The reply's last object; its "result" must be present."""
        status, objects = self.post(script, form, player)
        assert objects and "result" in objects[-1], (status, objects)
        return objects[-1]

    def create(self, player):
        """Registers `player` with its own credential; sets and returns its number."""
        status, objects = self.post(USER, player.create_form(), player)
        assert status == 200 and objects[-1]["result"] == "CreateSuccess", (status, objects)
        player.id = int(objects[-1]["UserID"])
        return player.id

    def ranking(self, player, period):
        """(own place, own score, top rows) of `period` as `player` is answered."""
        o = self.result(RANKING, {"mode": period, "userid": player.id}, player)
        assert o["result"] == "Success", o
        return int(o["rankingUserRank"]), int(o["rankingUserScore"]), o["rankingData"]

    def event_score(self, player, event):
        o = self.result(SCORE, {"mode": "userScore", "eventid": event, "userid": player.id},
                        player)
        assert o["result"] == "Success", o
        return int(o["userScore"])


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
