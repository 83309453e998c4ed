#!/usr/bin/env python3
"""Acknowledged writes survive SIGKILL, each stored exactly once, on each
store (SQLite, and PostgreSQL when scripts/test has started its cluster).

- A ranking send whose reply is dropped (the socket closed before reading)
  and sent again, and a send made twice, each count once.
- A mixed write load over HTTPS from several threads, each player driven by
  one thread so that it has at most one write in flight: players created
  first, then ranking sends with distinct playTimes, event score sends with
  distinct room ids and user data updates. A reply "Success" or
  "UpdateSuccess" makes a write acknowledged; a write whose connection broke
  is in flight (it may count, once, or not at all). After a number of
  acknowledged writes (a count, never a time) the server is killed with
  SIGKILL and started again on the same data, three times.
- Then, from the server started after the last kill: every ranking total of
  every period (the ranking request's own score), every event score
  ("userScore") and every player's fields (`admin player show`) hold each
  acknowledged write once and each write in flight at most once: a total
  is the acknowledged sum plus the sum of some of the writes in flight,
  never above, never an amount twice. Places and top rows agree with the
  totals, and the boards as served agree with a rebuild from scratch
  (`admin leaderboard rebuild` with the server stopped)."""
import datetime
import http.client
import itertools
import json
import os
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
from backend_client import (RANKING, SCORE, USER, Backend, NotSent, Player,  # noqa: E402
                            request_bytes, utc_now)
from server import Server  # noqa: E402
from stores import each_store  # noqa: E402

PLAYERS = 24
THREADS = 8
KILLS = 3
ACKS_PER_LIFE = 300
# Safety limits only: a debug build on two busy cores is slow, never this slow.
SAFETY_SECONDS = 120
# No budget or rate limit may refuse a write of the load.
SERVE_ARGS = ["--rate-per-address", "0", "--rate-per-player", "0"]


# --- the boards a write goes to, and the board each period shows --------------

def boards_of(t):
    """The day, week (from Monday) and month boards of a playTime."""
    d = t.date()
    return {("day", d), ("week", d - datetime.timedelta(days=d.weekday())),
            ("month", d.replace(day=1))}


def period_boards(today):
    monday = today - datetime.timedelta(days=today.weekday())
    first = today.replace(day=1)
    return {"today": ("day", today), "yesterday": ("day", today - datetime.timedelta(days=1)),
            "this week": ("week", monday),
            "last week": ("week", monday - datetime.timedelta(days=7)),
            "this month": ("month", first),
            "last month": ("month", (first - datetime.timedelta(days=1)).replace(day=1))}


def subset_sums(amounts):
    return {sum(c) for n in range(len(amounts) + 1) for c in itertools.combinations(amounts, n)}


# --- the ledger: what each player's writes were, and how they ended -----------

class Ledger:
    """One player's writes: acknowledged ones and those in flight at a kill."""

    def __init__(self, player, event, base):
        self.player, self.event, self.base = player, event, base
        self.sends = itertools.count()
        self.ranking = {"acked": [], "unsure": []}  # (amount, playTime)
        self.scores = {"acked": [], "unsure": []}   # amounts
        self.seq = 0                                # last acknowledged user data version
        self.unsure_seqs = []

    def next_write(self):
        """(ledger, script, form, book(acknowledged), the result word it wants)."""
        n = next(self.sends)
        kind, k = n % 3, n // 3
        p = self.player
        if kind == 0:
            entry = (k + 1, self.base - datetime.timedelta(seconds=k))
            return self, RANKING, p.ranking_form(*entry), self._book(self.ranking, entry), "Success"
        if kind == 1:
            amount = k + 1
            form = p.event_form(self.event, amount, "r%d-%d" % (p.id, k))
            return self, SCORE, form, self._book(self.scores, amount), "Success"
        seq = k + 1

        def book(acked):
            if acked:
                self.seq = seq
            else:
                self.unsure_seqs.append(seq)
        return self, USER, p.update_form(seq), book, "UpdateSuccess"

    @staticmethod
    def _book(lists, entry):
        return lambda acked: lists["acked" if acked else "unsure"].append(entry)

    def check_total(self, what, total, acked, unsure):
        low = sum(acked)
        assert total - low in subset_sums(unsure), (
            "player %d, %s: stored %d, acknowledged %d, in flight %r"
            % (self.player.id, what, total, low, unsure))

    def check_board(self, key, score):
        acked, unsure = ([a for a, t in self.ranking[n] if key in boards_of(t)]
                         for n in ("acked", "unsure"))
        self.check_total("board %r" % (key,), score, acked, unsure)

    def check_fields(self, stored):
        seq = stored["coin"]
        assert seq == self.seq or (seq > self.seq and seq in self.unsure_seqs), (
            self.player.id, stored, self.seq, self.unsure_seqs)
        want = self.player.fields(seq)
        assert all(stored[k] == want[k] for k in ("name", "rank", "ball", "stage", "back",
                                                  "stone", "ticket")), (stored, want)


# --- the load ----------------------------------------------------------------

class Load:
    """Threads that keep writing; the main thread kills and restarts the server."""

    def __init__(self, server, ledgers):
        self.server, self.ledgers = server, ledgers
        self.cond = threading.Condition()
        self.up, self.stop, self.life, self.acks, self.errors = True, False, 0, 0, []
        self.threads = [threading.Thread(target=self._worker, args=(ledgers[i::THREADS],))
                        for i in range(THREADS)]

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        with self.cond:
            self.stop = True
            self.cond.notify_all()
        for t in self.threads:
            t.join(timeout=SAFETY_SECONDS)
        assert not self.errors, "\n".join(self.errors)

    def wait_acks(self, count):
        with self.cond:
            reached = self.cond.wait_for(lambda: self.acks >= count or self.errors,
                                         timeout=SAFETY_SECONDS)
        assert not self.errors, "\n".join(self.errors)
        assert reached, "only %d writes acknowledged" % self.acks

    def crash(self, last):
        """SIGKILL and a start on the same data; after the last, no more writes."""
        with self.cond:
            self.up = False
        self.server.kill()
        if last:
            with self.cond:
                self.stop = True
                self.cond.notify_all()
        self.server.start()
        with self.cond:
            self.up, self.life = True, self.life + 1
            self.cond.notify_all()

    def _broke(self, life):
        """A broken request is the kill's doing only while the server is down or
        after it came back; otherwise it is a failure of the test."""
        with self.cond:
            return not self.up or self.life != life

    def _worker(self, mine):
        backend, life, write = Backend(self.server), 0, None
        try:
            for ledger in itertools.cycle(mine):
                with self.cond:
                    if not self.cond.wait_for(lambda: self.up or self.stop, SAFETY_SECONDS):
                        raise AssertionError("the server did not come back")
                    if self.stop:
                        return
                    if life != self.life:
                        backend.close()  # that connection was to the killed server
                    life = self.life
                write = write or ledger.next_write()  # a write not sent goes first
                owner, script, form, book, word = write
                try:
                    status, objects = backend.post(script, form, owner.player)
                except NotSent:
                    assert self._broke(life), "could not connect to a running server"
                    continue  # the same write once the server is back
                except (OSError, http.client.HTTPException) as e:
                    assert self._broke(life), "a write broke on a running server: %r" % e
                    book(False)
                    write = None
                    continue
                assert status == 200 and objects[-1].get("result") == word, (form, objects)
                book(True)
                write = None
                with self.cond:
                    self.acks += 1
                    self.cond.notify_all()
        except BaseException:
            with self.cond:
                self.errors.append(traceback.format_exc())
                self.stop = True
                self.cond.notify_all()
        finally:
            backend.close()


# --- what the server shows ---------------------------------------------------

def snapshot(backend, players):
    """{board: (top rows, {player: (place, score)})} of the six periods, taken
    within one UTC day."""
    while True:
        today = utc_now().date()
        boards = {}
        for period, key in period_boards(today).items():
            own, rows = {}, None
            for p in players:
                rank, score, top = backend.ranking(p, period)
                own[p.id] = (rank, score)
                assert rows is None or top == rows, (period, rows, top)
                rows = top
            boards[key] = (rows, own)
        if utc_now().date() == today:
            return boards


def check_board_rows(key, rows, own):
    """Top rows best first (ties by player), each as the player is answered,
    places 1 + the number of higher totals; every player with points is there."""
    scores = {p: s for p, (_, s) in own.items() if s != 0}
    assert sorted(int(r["UserID"]) for r in rows) == sorted(scores), (key, rows, own)
    order = [(-int(r["Score"]), int(r["UserID"])) for r in rows]
    assert order == sorted(order), (key, rows)
    for r in rows:
        uid, score = int(r["UserID"]), int(r["Score"])
        higher = sum(1 for s in scores.values() if s > score)
        assert (int(r["Rank"]), score) == own[uid] and own[uid][0] == 1 + higher, (key, r, own)


def dropped_reply_counts_once(server, backend, ledger):
    """A ranking send whose reply never came back, sent again; and one sent
    twice. Each counts once."""
    p = ledger.player
    when = ledger.base - datetime.timedelta(hours=1)
    form = p.ranking_form(7, when)
    key = ("day", when.date())

    def total():
        today = utc_now().date()
        period = next(n for n, k in period_boards(today).items() if k == key)
        return backend.ranking(p, period)[1]

    # An answered request first: TLS 1.3 session tickets are read with it, so the
    # close below is a FIN, not a reset that could discard the send unread.
    dropping = Backend(server)
    dropping.ranking(p, "today")
    dropping.conn.sock.sendall(request_bytes(server, RANKING, form, p))
    dropping.close()
    # The send is durable once answered, answered or not: wait until it shows.
    for _ in range(SAFETY_SECONDS * 20):
        if total() == 7:
            break
        time.sleep(0.05)
    assert total() == 7, "the send whose reply was dropped never counted"
    assert backend.result(RANKING, form, p)["result"] == "Success"
    assert total() == 7, "a retried send counted twice"
    twice = p.ranking_form(9, when - datetime.timedelta(seconds=1))
    for _ in range(2):
        assert backend.result(RANKING, twice, p)["result"] == "Success"
    assert total() == 16, total()
    ledger.ranking["acked"] += [(7, when), (9, when - datetime.timedelta(seconds=1))]


def run_case(server_bin, store, database):
    with tempfile.TemporaryDirectory() as data, \
            Server(server_bin, data, serve_args=SERVE_ARGS, database=database) as server:
        now = utc_now()

        def iso(hours):
            return (now + datetime.timedelta(hours=hours)).strftime("%Y-%m-%dT%H:%M:%SZ")
        out = server.admin("event", "add", "--title", "Crash Cup", "--disp-start", iso(-2),
                           "--disp-end", iso(48), "--start", iso(-1), "--end", iso(24),
                           "--ref-score", "100", "--tickets", "3", "--ads", "2")
        event = int(out.split()[-1])
        server.start()
        backend = Backend(server)
        players = [Player(i) for i in range(PLAYERS + 1)]
        ledgers = [Ledger(p, event, now - datetime.timedelta(seconds=1)) for p in players]
        for p in players:
            backend.create(p)
        dropped_reply_counts_once(server, backend, ledgers[-1])
        backend.close()

        with Load(server, ledgers[:-1]) as load:
            for k in range(KILLS):
                load.wait_acks(ACKS_PER_LIFE * (k + 1))
                load.crash(last=k == KILLS - 1)
        unsure = sum(len(l.ranking["unsure"]) + len(l.scores["unsure"]) + len(l.unsure_seqs)
                     for l in ledgers)
        print("%s: %d writes acknowledged, %d in flight at the kills" % (store, load.acks, unsure))

        backend = Backend(server)
        boards = snapshot(backend, players)
        for key, (rows, own) in boards.items():
            check_board_rows(key, rows, own)
            for ledger in ledgers:
                ledger.check_board(key, own[ledger.player.id][1])
        for ledger in ledgers:
            ledger.check_total("event score", backend.event_score(ledger.player, event),
                               ledger.scores["acked"], ledger.scores["unsure"])
        backend.close()

        server.stop()
        for ledger in ledgers:
            ledger.check_fields(json.loads(server.admin("player", "show", str(ledger.player.id))))
        server.admin("leaderboard", "rebuild")
        server.start()
        backend = Backend(server)
        rebuilt = snapshot(backend, players)
        backend.close()
        for key in boards.keys() & rebuilt.keys():
            assert boards[key] == rebuilt[key], ("after a rebuild", key, boards[key], rebuilt[key])


def main():
    server_bin = os.path.join(os.path.dirname(sys.argv[1]), "talvorine-server")
    each_store("crash end to end", lambda store, db: run_case(server_bin, store, db))


if __name__ == "__main__":
    main()
