"""The two stores a backend test runs on: SQLite in the server's data folder,
and the throw-away PostgreSQL cluster that scripts/test starts (its URL in
TV_TEST_POSTGRES_URL), each run in a schema of its own that the server fills
and the test drops afterwards, so parallel runs never see each other's rows.
Without the URL (or with TV_TEST_POSTGRES=skip) the PostgreSQL half is
skipped, and says so."""
import contextlib
import os
import secrets
import subprocess


def _psql(url, sql):
    run = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", url, "-c", sql],
                         capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        raise SystemExit("psql %r: %s" % (sql, run.stderr.strip()))


def postgres_base():
    """The cluster's URL, or None and why the PostgreSQL half is skipped."""
    if os.environ.get("TV_TEST_POSTGRES") == "skip":
        return None, "TV_TEST_POSTGRES=skip"
    url = os.environ.get("TV_TEST_POSTGRES_URL")
    if not url:
        return None, "TV_TEST_POSTGRES_URL is not set (scripts/test starts a cluster)"
    return url, None


@contextlib.contextmanager
def fresh_schema(base):
    """A new, empty schema on the cluster; yields the URL that makes it the
    search path of every connection (the server creates its tables there)."""
    schema = "e2e_%d_%s" % (os.getpid(), secrets.token_hex(4))
    _psql(base, "CREATE SCHEMA " + schema)
    try:
        yield "%s%soptions=-csearch_path%%3D%s" % (base, "&" if "?" in base else "?", schema)
    finally:
        _psql(base, "DROP SCHEMA IF EXISTS %s CASCADE" % schema)


def each_store(what, case):
    """Runs case(name, database) on SQLite (database None: the data folder's
    file) and then on a fresh PostgreSQL schema; prints one line per store."""
    case("sqlite", None)
    print("%s on sqlite: ok" % what, flush=True)
    base, why = postgres_base()
    if not base:
        print("%s on postgresql: skipped (%s)" % (what, why), flush=True)
        return
    with fresh_schema(base) as database:
        case("postgresql", database)
    print("%s on postgresql: ok" % what, flush=True)
