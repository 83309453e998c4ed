#!/usr/bin/env bash
# Load and memory figures of talvorine-server over loopback, printed as Markdown tables.
#
# Load: requests a second, p50 and p99 of the main backend requests and the app service's
# property request under wrk, at 2 server threads and at all cores. Each is set beside nginx
# serving a 1 KiB file with as many workers on the same cores, and each durable write also
# beside its raw-store ceiling: bench/store_ceiling, the database alone appending one small
# row per request (WAL, synchronous=FULL, group commits of TV_GROUP) with as many threads
# and requests in flight, on the same cores. A figure is the median of TV_RUNS paired runs
# (nginx, then each request, then each ceiling, in turn); errors are summed over the runs.
# With PostgreSQL (TV_DATABASE, or --postgres for a throw-away cluster) TV_PG_KINDS run again
# on a server over it, beside the SQLite store of the same run and the ceiling on PostgreSQL.
#
# Memory: the server's resident memory (VmRSS) per idle connection, plain and TLS, at each
# count of TV_IDLE. bench/idle_conns opens the connections, asks one request on each (over
# TLS after the handshake) and holds them idle; the RSS is read before, with them held and
# after they have closed (the aim: back within 10 % of before), and against the start, the
# RSS before the first wave. A fresh server for each transport, at 2 threads, warmed by a
# small wave first.
#
# The server runs pinned (taskset) to TV_SERVER_CPUS at 2 threads and TV_ALL_CPUS at all
# cores; wrk and idle_conns to TV_LOAD_CPUS. Seeds the players and an event first, and sets
# the app's versions.
#
# Usage: bench/server_load.sh [--postgres] [path/to/talvorine-server]
#   (the tools are the bench/ programs beside the server: build the release preset)
# Environment: TV_PLAYERS (1000000), TV_DURATION (10s), TV_CONNECTIONS (64),
#              TV_WRK_THREADS (4), TV_WORKERS (server store threads, 64; passed when the
#              server has the flag), TV_TLS (0: plain HTTP for both; 1: HTTPS for both, one
#              certificate), TV_KINDS (requests to run, space-separated; default all: search
#              update event_score ranking_send this_week event_ranking app_property; empty:
#              no load table), TV_RUNS (3), TV_THREADS (server threads: "2 <all cores>"),
#              TV_GROUP (64: the ceiling's commit group), TV_SERVER_CPUS (2,3),
#              TV_ALL_CPUS (every core), TV_LOAD_CPUS (4 to the last core),
#              TV_DATABASE (postgresql://...: an empty database the run may fill),
#              TV_PG_KINDS (ranking_send), TV_PG_CPUS (the cluster's cores for --postgres:
#              TV_LOAD_CPUS), TV_IDLE (idle connection counts, "1000 9000"; empty: no memory
#              table), TV_IDLE_TLS (1: TLS as well as plain), TV_IDLE_WAVES (1: waves of each
#              count on the same server), TV_IDLE_SETTLE (10: seconds the RSS may take to
#              come back after a wave), TV_START_TIMEOUT (120: seconds a server may take
#              to listen).
# The app property alone over TLS: TV_TLS=1 TV_KINDS=app_property TV_IDLE= bench/server_load.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/ports.sh
source bench/ports.sh
postgres_cluster=0
if [ "${1:-}" = --postgres ]; then
  postgres_cluster=1
  shift
fi
server=${1:-build/release/talvorine-server}
tools=$(dirname "$server")/bench
players=${TV_PLAYERS:-1000000}
duration=${TV_DURATION:-10s}
connections=${TV_CONNECTIONS:-64}
wrk_threads=${TV_WRK_THREADS:-4}
tls=${TV_TLS:-0}
workers=${TV_WORKERS:-64}
kinds=${TV_KINDS-search update event_score ranking_send this_week event_ranking app_property}
runs=${TV_RUNS:-3}
group=${TV_GROUP:-64}
cores=$(nproc)
thread_counts=${TV_THREADS:-2 $cores}
server_cpus=${TV_SERVER_CPUS:-2,3}
all_cpus=${TV_ALL_CPUS:-0-$((cores - 1))}
load_cpus=${TV_LOAD_CPUS:-4-$((cores - 1))}
database=${TV_DATABASE:-}
pg_kinds=${TV_PG_KINDS:-ranking_send}
pg_cpus=${TV_PG_CPUS:-$load_cpus}
idle_counts=${TV_IDLE-1000 9000}
idle_tls=${TV_IDLE_TLS:-1}
idle_waves=${TV_IDLE_WAVES:-1}
idle_settle=${TV_IDLE_SETTLE:-10}
bundle=com.talvorine.game
credential="bench-credential-0123456789abcdefghij"
durable=" update event_score ranking_send "
case $duration in
  *m) seconds=$((${duration%m} * 60)) ;;
  *s) seconds=${duration%s} ;;
  *) seconds=$duration ;;
esac

[ -x "$server" ] || { echo "no server binary at $server (build the release preset)" >&2; exit 1; }
for tool in store_ceiling idle_conns; do
  [ -x "$tools/$tool" ] || { echo "no $tools/$tool (build the release preset)" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "nginx is not installed" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ "$postgres_cluster" = 0 ] || [ -z "$database" ] ||
  { echo "--postgres makes its own database; leave TV_DATABASE unset" >&2; exit 2; }

# Both sides of loopback hold every idle connection at once.
most_idle=0
for n in $idle_counts; do [ "$n" -gt "$most_idle" ] && most_idle=$n; done
hard_files=$(ulimit -Hn)
[ "$hard_files" = unlimited ] && hard_files=1048576
ulimit -n "$hard_files"
[ "$(ulimit -n)" -ge $((most_idle + 1000)) ] ||
  { echo "ulimit -n is $(ulimit -n); $((most_idle + 1000)) descriptors are needed" >&2; exit 1; }

work=$(mktemp -d /tmp/tv_server_load.XXXXXX)
chmod 755 "$work"  # nginx workers may run as another user
server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  [ "$postgres_cluster" = 1 ] && [ -n "$database" ] && scripts/pg-test-cluster stop "$database" || true
  rm -rf "$work"
}
trap cleanup EXIT

# One certificate for nginx, the server and the idle tool, so that all pay the same TLS costs.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
if [ "$postgres_cluster" = 1 ]; then
  database=$(taskset -c "$pg_cpus" scripts/pg-test-cluster start)
fi

# --- the server's settings: what this build has ---------------------------------------
serve_help=$("$server" serve --help 2>&1 || true)
has_flag() { grep -qE -- "^ *$1( |=|$)" <<<"$serve_help"; }
# capped FLAG WANT: WANT, or the flag's upper bound when that is lower
capped() {
  local most
  most=$(grep -E -- "^ *$1( |=|$)" <<<"$serve_help" | sed -n 's/.* in \[[^]]*- *\([0-9]*\)\].*/\1/p')
  if [ -n "$most" ] && [ "$most" -lt "$2" ]; then echo "$most"; else echo "$2"; fi
}
serve_flags=(--log-level warn)
# No request rate limit: wrk is one address asking for random players as fast as it can.
for flag in --rate-per-address --rate-per-player; do
  has_flag "$flag" && serve_flags+=("$flag" 0)
done
has_flag --workers && serve_flags+=(--workers "$workers")
# Idle connections wait long for their next request: no time-out of the run may close them.
for flag in --request-timeout-ms --first-byte-timeout-ms; do
  has_flag "$flag" && serve_flags+=("$flag" "$(capped "$flag" 600000)")
done
# Every connection of the run comes from 127.0.0.1: caps above all of them.
open_cap=$(((most_idle > connections ? most_idle : connections) + 1000))
for flag in --max-connections --max-connections-per-address; do
  has_flag "$flag" && serve_flags+=("$flag" "$(capped "$flag" "$open_cap")")
done

# --- data: one running event, the seeded players, the app's versions ---------------
now=$(date -u +%s)
iso() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ; }
# prepare_store PLAYERS STORE-ARGS... -> "EVENT FIRST-ID SEEDED"
prepare_store() {
  local n=$1 event first=0 seeded=0 t0
  shift
  "$server" admin "$@" app version --bundle "$bundle" --platform Android --version 1.4.2 >/dev/null
  "$server" admin "$@" app version --bundle "$bundle" --platform iOS --version 1.4.2 \
    --store-id id6450000001 >/dev/null
  event=$("$server" admin "$@" event add --title "Bench Cup" \
    --disp-start "$(iso $((now - 86400)))" --disp-end "$(iso $((now + 7 * 86400)))" \
    --start "$(iso $((now - 3600)))" --end "$(iso $((now + 6 * 86400)))" \
    --ref-score 100 --tickets 3 --ads 2)
  if [ "$n" -gt 0 ]; then
    echo "seeding $n players ($*)..." >&2
    t0=$(date +%s.%N)
    read -r first seeded < <("$server" admin "$@" seed --players "$n" --credential "$credential" \
      --event "$event")
    echo "seeded $seeded players from id $first in $(echo "$(date +%s.%N) - $t0" | bc) s" >&2
  fi
  echo "$event $first $seeded"
}

# --- wrk request generator -----------------------------------------------------------
cat > "$work/req.lua" <<'EOF'
-- One backend request per call; the user id is random over the seeded players,
-- each event score has its own room id and each ranking send its own play time
-- (within the last ten minutes), so no request is a retransmission, not even in a
-- later run against the same server (TV_RUN_ID differs).
local first = tonumber(os.getenv("TV_FIRST"))
local count = tonumber(os.getenv("TV_COUNT"))
local event = os.getenv("TV_EVENT")
local kind = os.getenv("TV_KIND")
local run_id = os.getenv("TV_RUN_ID")
local threads = {}
local counter = 0

function setup(thread)
  thread:set("tid", #threads + 1)
  table.insert(threads, thread)
end

function init(args)
  math.randomseed(os.time() * 97 + tid)
  wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
  wrk.headers["X-Talvorine-Credential"] = os.getenv("TV_CRED")
end

local bundle = os.getenv("TV_BUNDLE")
local paths = {
  app_property = "/appli/AppProperty/mysql_GetData.php",
  update = "/appli/TALVORINE/mysql_UserData.php",
  event_score = "/appli/TALVORINE/mysql_ScoreData.php",
  ranking_send = "/appli/TALVORINE/mysql_RankingData.php",
  this_week = "/appli/TALVORINE/mysql_RankingData.php",
  event_ranking = "/appli/TALVORINE/mysql_EventData.php",
  search = "/appli/TALVORINE/mysql_EventData.php",
}

function request()
  counter = counter + 1
  local uid = first + math.random(0, count - 1)
  local body
  if kind == "update" then
    body = "mode=update&id=" .. uid .. "&uuid=BENCH" .. uid .. "&name=Bench&rank=" ..
           (counter % 50 + 1) .. "&ball=1&stage=2&back=3&coin=" .. counter ..
           "&stone=4&ticket=3&os=PC&lastPlay=2024-05-01+10%3A00%3A00&eventPlay=2024-05-01+00%3A00%3A00"
  elseif kind == "event_score" then
    body = "mode=send_v2&eventid=" .. event .. "&userid=" .. uid .. "&score=" .. (counter % 90 + 1) ..
           "&roomid=b" .. run_id .. "-" .. tid .. "-" .. counter .. "&type=RESULT"
  elseif kind == "ranking_send" then
    body = "mode=send&userid=" .. uid .. "&score=" .. (counter % 57 + 1) ..
           "&playTime=" .. os.date("!%Y-%m-%d+%H%%3A%M%%3A%S", os.time() - math.random(0, 599))
  elseif kind == "this_week" then
    body = "mode=this+week&userid=" .. uid
  elseif kind == "app_property" then
    body = "Mode=Property&Bundle=" .. bundle
  elseif kind == "event_ranking" then
    body = "mode=ranking&eventid=" .. event .. "&userid=" .. uid
  else
    body = "mode=search"
  end
  return wrk.format("POST", paths[kind], nil, body)
end
EOF
cat > "$work/done.lua" <<'EOF'
function done(summary, latency, requests)
  local bad = summary.errors.status + summary.errors.connect + summary.errors.read +
              summary.errors.write + summary.errors.timeout
  io.write(string.format("TVRESULT %.0f %.3f %.3f %d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, bad))
end
EOF
cat "$work/done.lua" >> "$work/req.lua"

# wrk_run URL SCRIPT [KIND] -> "rps p50ms p99ms errors"
wrk_run() {
  TV_FIRST=$first TV_COUNT=$seeded TV_EVENT=$event TV_CRED=$credential TV_KIND=${3:-search} \
    TV_BUNDLE=$bundle TV_RUN_ID="$(date +%s%N)" \
    taskset -c "$load_cpus" wrk -t "$wrk_threads" -c "$connections" -d "$duration" --latency \
    -s "$2" "$1" 2>>"$work/wrk.err" | awk '/^TVRESULT/ {print $2, $3, $4, $5}' || true
}
# ceiling_run TARGET KIND THREADS CPUS -> "rps p50ms p99ms 0"
ceiling_run() {
  taskset -c "$4" "$tools/store_ceiling" --target "$1" --kind "$2" --threads "$3" \
    --connections "$connections" --group "$group" --duration "$seconds" --players "$players" \
    2>>"$work/ceiling.err" |
    awk '/^TVCEILING/ { for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
                        print f["per_second"], f["p50_ms"], f["p99_ms"], 0 }' || true
}

# --- the figures of the runs: medians per cell ---------------------------------------
declare -A results failures
record() {  # KEY LINE
  if [ -n "$2" ]; then
    results[$1]+="$2"$'\n'
  else
    echo "a run of $1 gave no figures" >&2
    failures[$1]=$((${failures[$1]:-0} + 1))
  fi
}
column_median() {  # COLUMN, the runs on standard input
  awk -v c="$1" 'NF { print $c }' | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) exit; if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
summary() {  # KEY -> "rps p50 p99 errors", or nothing when no run gave figures
  local lines=${results[$1]:-}
  [ -n "$lines" ] || return 0
  echo "$(column_median 1 <<<"$lines") $(column_median 2 <<<"$lines")" \
    "$(column_median 3 <<<"$lines") $(awk 'NF { e += $4 } END { print e }' <<<"$lines")"
}
thousands() { printf "%.0f" "$1" | sed ':a;s/\B[0-9]\{3\}\>/ &/;ta'; }
ms() { awk -v v="$1" 'BEGIN { printf "%.2f", v }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "—" }'; }
errors_cell() {  # KEY ERRORS
  local cell=$2 failed=${failures[$1]:-0}
  [ "$failed" = 0 ] || cell="$cell, $failed runs failed"
  echo "$cell"
}

# --- the subjects ----------------------------------------------------------------------
start_nginx() {  # WORKERS CPUS
  local port tls_lines=""
  port=$(free_port)
  mkdir -p "$work/nginx/www" "$work/nginx/logs"
  head -c 1024 /dev/urandom > "$work/nginx/www/1k.bin"
  if [ "$tls" = 1 ]; then
    tls_lines="ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem;"
  fi
  cat > "$work/nginx/nginx.conf" <<EOF
worker_processes $1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port $([ "$tls" = 1 ] && echo ssl);
    $tls_lines
    root $work/nginx/www;
  }
}
EOF
  taskset -c "$2" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>/dev/null &
  nginx_pid=$!
  wait_port "$port" "$nginx_pid"
  nginx_url="$([ "$tls" = 1 ] && echo https || echo http)://127.0.0.1:$port/1k.bin"
}
stop_nginx() { kill "$nginx_pid"; wait "$nginx_pid" 2>/dev/null || true; nginx_pid=""; }

start_server() {  # THREADS CPUS plain|tls STORE-ARGS... -> server_pid, server_url
  local threads=$1 cpus=$2 scheme=http port flags=(--plain-http)
  shift 2
  if [ "$1" = tls ]; then
    flags=(--tls-cert "$work/cert.pem" --tls-key "$work/key.pem")
    scheme=https
  fi
  shift
  port=$(free_port)
  taskset -c "$cpus" "$server" serve "$@" --listen "127.0.0.1:$port" --threads "$threads" \
    "${serve_flags[@]}" "${flags[@]}" >/dev/null 2>>"$work/server.err" &
  server_pid=$!
  wait_port "$port" "$server_pid"
  server_url="$scheme://127.0.0.1:$port"
}
stop_server() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""; }
server_alive() {
  kill -0 "$server_pid" 2>/dev/null && return 0
  echo "the server has ended; its errors:" >&2
  tail -n 20 "$work/server.err" >&2
  exit 1
}

cpus_for() { if [ "$1" = 2 ]; then echo "$server_cpus"; else echo "$all_cpus"; fi; }
transport=plain
[ "$tls" = 1 ] && transport=tls

# load_runs THREADS CPUS PREFIX CEILING-TARGET KINDS...: TV_RUNS runs of each kind against
# the running server, and the ceilings of its durable ones, under keys THREADS,PREFIX,KIND
load_runs() {
  local threads=$1 cpus=$2 prefix=$3 target=$4 kind
  shift 4
  for kind in "$@"; do
    record "$threads,$prefix,$kind" "$(wrk_run "$server_url/" "$work/req.lua" "$kind")"
    server_alive
  done
  for kind in "$@"; do
    [[ $durable == *" $kind "* ]] || continue
    record "$threads,${prefix}ceiling,$kind" "$(ceiling_run "$target" "$kind" "$threads" "$cpus")"
  done
}

# measure_threads THREADS: the paired runs at THREADS server threads, nginx and the
# SQLite store's server beside each other on the same cores, then the PostgreSQL store's
measure_threads() {
  local threads=$1 cpus run
  cpus=$(cpus_for "$threads")
  echo "$threads server threads on cores $cpus..." >&2
  start_nginx "$threads" "$cpus"
  start_server "$threads" "$cpus" "$transport" --data-dir "$work/data"
  for run in $(seq 1 "$runs"); do
    echo "  run $run of $runs" >&2
    read -r event first seeded <<<"$sqlite_data"
    record "$threads,nginx" "$(wrk_run "$nginx_url" "$work/done.lua")"
    # shellcheck disable=SC2086
    load_runs "$threads" "$cpus" sqlite "$work/ceiling" $kinds
  done
  stop_server
  if [ -n "$database" ]; then
    start_server "$threads" "$cpus" "$transport" --database "$database"
    for run in $(seq 1 "$runs"); do
      echo "  PostgreSQL run $run of $runs" >&2
      read -r event first seeded <<<"$pg_data"
      # shellcheck disable=SC2086
      load_runs "$threads" "$cpus" pg "$database" $pg_kinds
    done
    stop_server
  fi
  stop_nginx
}

# ceiling_cells KEY RPS -> "req/s | p50 / p99 | ÷ ceiling" of the ceiling figures under KEY
ceiling_cells() {
  local c_rps c_p50 c_p99
  if read -r c_rps c_p50 c_p99 _ < <(summary "$1"); then
    echo "$(thousands "$c_rps") | $(ms "$c_p50") / $(ms "$c_p99") | $(ratio "$2" "$c_rps")"
  else
    echo "— | — | —"
  fi
}

load_rows() {  # THREADS
  local threads=$1 kind key n_rps n_p50 n_p99 n_err rps p50 p99 err
  read -r n_rps n_p50 n_p99 n_err < <(summary "$threads,nginx") || true
  echo "| $threads | nginx 1 KiB file | $(thousands "${n_rps:-0}") | $(ms "${n_p50:-0}") | $(ms "${n_p99:-0}") | 1.00 | — | — | — | $(errors_cell "$threads,nginx" "${n_err:-—}") |"
  for kind in $kinds; do
    key="$threads,sqlite,$kind"
    if ! read -r rps p50 p99 err < <(summary "$key"); then
      echo "| $threads | $kind | failed | | | | | | | |"
      continue
    fi
    echo "| $threads | $kind | $(thousands "$rps") | $(ms "$p50") | $(ms "$p99") | $(ratio "$rps" "${n_rps:-0}") |" \
      "$(ceiling_cells "$threads,sqliteceiling,$kind" "$rps") | $(errors_cell "$key" "$err") |"
  done
}

pg_rows() {  # THREADS
  local threads=$1 kind key rps p50 p99 err s_rps sqlite_cells
  for kind in $pg_kinds; do
    key="$threads,pg,$kind"
    if ! read -r rps p50 p99 err < <(summary "$key"); then
      echo "| $threads | $kind | failed | | | | | | | | |"
      continue
    fi
    sqlite_cells="— | —"
    if read -r s_rps _ < <(summary "$threads,sqlite,$kind"); then
      sqlite_cells="$(thousands "$s_rps") | $(ratio "$rps" "$s_rps")"
    fi
    echo "| $threads | $kind | $(thousands "$rps") | $(ms "$p50") | $(ms "$p99") | $sqlite_cells |" \
      "$(ceiling_cells "$threads,pgceiling,$kind" "$rps") | $(errors_cell "$key" "$err") |"
  done
}

# --- load tables --------------------------------------------------------------------------
if [ -n "$kinds" ]; then
  # Only the app service's request needs no players.
  [ "$kinds" = app_property ] && players=1
  sqlite_data=$(prepare_store "$players" --data-dir "$work/data")
  [ -z "$database" ] || pg_data=$(prepare_store "$players" --database "$database")
  echo
  echo "| server threads | request | req/s | p50 ms | p99 ms | ÷ nginx | store ceiling: req/s | ceiling p50 / p99 ms | ÷ ceiling | errors |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  for threads in $thread_counts; do
    measure_threads "$threads"
    load_rows "$threads"
  done
  if [ -n "$database" ]; then
    echo
    echo "| server threads | request | PostgreSQL store: req/s | p50 ms | p99 ms | SQLite store, same run: req/s | ÷ SQLite | PostgreSQL ceiling: req/s | ceiling p50 / p99 ms | ÷ ceiling | errors |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|"
    for threads in $thread_counts; do pg_rows "$threads"; done
  fi
fi

# --- memory per idle connection -----------------------------------------------------------
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
# idle_wave N TRANSPORT: one wave against the running server; prints its table row
idle_wave() {
  local n=$1 scheme=http before held_kib after held_fds base_fds line count failed waited=0
  [ "$2" = tls ] && scheme=https
  base_fds=$(open_fds "$server_pid")
  before=$(rss_kib "$server_pid")
  coproc IDLE { taskset -c "$load_cpus" "$tools/idle_conns" --url "$server_url/appli/TALVORINE/mysql_EventData.php" \
    --body mode=search --header "Content-Type: application/x-www-form-urlencoded" \
    --header "X-Talvorine-Credential: $credential" --connections "$n" --threads "$wrk_threads" \
    --ca-file "$work/cert.pem" 2>>"$work/idle.err"; }
  read -r line <&"${IDLE[0]}" || line=""
  count=$(sed -n 's/.* held=\([0-9]*\).*/\1/p' <<<"$line")
  failed=$(sed -n 's/.* failed=\([0-9]*\).*/\1/p' <<<"$line")
  sleep 1  # what the server keeps for a request in progress is gone before the reading
  held_kib=$(rss_kib "$server_pid")
  held_fds=$(open_fds "$server_pid")
  echo >&"${IDLE[1]}"
  read -r _ <&"${IDLE[0]}" || true
  wait "$IDLE_PID" || true
  # The server has seen every close once its descriptors are back; then the memory may take
  # a moment to be given back.
  while [ "$(open_fds "$server_pid")" -gt $((base_fds + 8)) ] && [ "$waited" -lt 300 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  for _ in $(seq 1 $((idle_settle * 2))); do
    after=$(rss_kib "$server_pid")
    [ "$after" -le $((before * 11 / 10)) ] && break
    sleep 0.5
  done
  server_alive
  local per="—"
  [ "${count:-0}" -gt 0 ] && per=$(thousands "$(((held_kib - before) * 1024 / count))")
  echo "| $2 | $(thousands "$n") | $(mib "$before") | $(mib "$held_kib") ($((held_fds - base_fds)) sockets) | $(mib "$after") | $per | $(ratio "$after" "$before") | $(ratio "$after" "$idle_start") | ${failed:-all} |"
}

if [ -n "$idle_counts" ]; then
  transports=plain
  [ "$idle_tls" = 1 ] && transports="plain tls"
  prepare_store 0 --data-dir "$work/idle-data" >/dev/null
  echo
  echo "| transport | idle connections | RSS before, MiB | RSS held, MiB | RSS after, MiB | bytes per idle connection | after ÷ before | after ÷ start | failed |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for t in $transports; do
    echo "idle connections over $t..." >&2
    start_server 2 "$server_cpus" "$t" --data-dir "$work/idle-data"
    # A first small wave, so that what the server makes once is not counted per connection.
    echo | taskset -c "$load_cpus" "$tools/idle_conns" --url "$server_url/appli/TALVORINE/mysql_EventData.php" \
      --body mode=search --header "Content-Type: application/x-www-form-urlencoded" \
      --connections 100 --ca-file "$work/cert.pem" >/dev/null 2>>"$work/idle.err"
    sleep 1
    idle_start=$(rss_kib "$server_pid")
    for n in $idle_counts; do
      for _ in $(seq 1 "$idle_waves"); do idle_wave "$n" "$t"; done
    done
    stop_server
  done
fi

echo
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $cores cores;" \
  "$(free -g | awk '/^Mem:/ {print $2}') GiB; $(uname -sr); load average $(cut -d' ' -f1 /proc/loadavg) at the end;" \
  "wrk -t$wrk_threads -c$connections -d$duration on cores $load_cpus; $runs paired runs (medians);" \
  "server on cores $server_cpus at 2 threads, $all_cpus at more; $players players;" \
  "$([ "$tls" = 1 ] && echo HTTPS || echo plain HTTP) for the load; server flags: ${serve_flags[*]}"
