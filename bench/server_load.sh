#!/usr/bin/env bash
# Load figures of talvorine-server over loopback, printed as a Markdown table:
# requests per second and p99 latency of the main backend requests and the app
# service's property request with wrk, at 2 server threads and at all cores,
# each beside nginx serving a 1 KiB file with as many workers (the reference).
# Seeds the players and an event first, and sets the app's versions.
#
# Usage: bench/server_load.sh [path/to/talvorine-server]
# Environment: TV_PLAYERS (1000000), TV_DURATION (10s), TV_CONNECTIONS (64),
#              TV_WRK_THREADS (4), TV_WORKERS (server store threads, 64),
#              TV_TLS (0: plain HTTP for both; 1: HTTPS for both, one certificate),
#              TV_KINDS (requests to run, space-separated; default all: search update
#              event_score ranking_send this_week event_ranking app_property).
# The app property alone over TLS: TV_TLS=1 TV_KINDS=app_property bench/server_load.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/ports.sh
source bench/ports.sh
server=${1:-build/release/talvorine-server}
players=${TV_PLAYERS:-1000000}
duration=${TV_DURATION:-10s}
connections=${TV_CONNECTIONS:-64}
wrk_threads=${TV_WRK_THREADS:-4}
tls=${TV_TLS:-0}
workers=${TV_WORKERS:-64}
kinds=${TV_KINDS:-search update event_score ranking_send this_week event_ranking app_property}
bundle=com.talvorine.game
cores=$(nproc)
[ -x "$server" ] || { echo "no server binary at $server (build the release preset)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "nginx is not installed" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/tv_server_load.XXXXXX)
chmod 755 "$work"  # nginx workers may run as another user
server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

scheme=http
[ "$tls" = 1 ] && scheme=https

# --- data: one running event, the seeded players, the app's versions ---------------
# Only the app service's request needs no players.
[ "$kinds" = app_property ] && players=1
"$server" admin --data-dir "$work/data" app version --bundle "$bundle" --platform Android \
  --version 1.4.2 >/dev/null
"$server" admin --data-dir "$work/data" app version --bundle "$bundle" --platform iOS \
  --version 1.4.2 --store-id id6450000001 >/dev/null
# One certificate for nginx and the server, so that both pay the same TLS costs.
if [ "$tls" = 1 ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
    -subj /CN=127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
fi
credential="bench-credential-0123456789abcdefghij"
now=$(date -u +%s)
iso() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ; }
event=$("$server" admin --data-dir "$work/data" event add --title "Bench Cup" \
  --disp-start "$(iso $((now - 86400)))" --disp-end "$(iso $((now + 7 * 86400)))" \
  --start "$(iso $((now - 3600)))" --end "$(iso $((now + 6 * 86400)))" \
  --ref-score 100 --tickets 3 --ads 2)
echo "seeding $players players..." >&2
t0=$(date +%s.%N)
read -r first seeded < <("$server" admin --data-dir "$work/data" seed --players "$players" \
  --credential "$credential" --event "$event")
echo "seeded $seeded players from id $first in $(echo "$(date +%s.%N) - $t0" | bc) s" >&2

# --- wrk request generator -----------------------------------------------------------
cat > "$work/req.lua" <<'EOF'
-- One backend request per call; the user id is random over the seeded players
-- and each write has its own room id, so no request is a retransmission.
local first = tonumber(os.getenv("TV_FIRST"))
local count = tonumber(os.getenv("TV_COUNT"))
local event = os.getenv("TV_EVENT")
local kind = os.getenv("TV_KIND")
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
           "&roomid=b" .. tid .. "-" .. counter .. "&type=RESULT"
  elseif kind == "ranking_send" then
    body = "mode=send&userid=" .. uid .. "&score=" .. (counter % 57 + 1) ..
           "&playTime=" .. os.date("!%Y-%m-%d+%H%%3A%M%%3A%S")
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

function done(summary, latency, requests)
  local bad = summary.errors.status + summary.errors.connect + summary.errors.read +
              summary.errors.write + summary.errors.timeout
  io.write(string.format("TVRESULT %.0f %.3f %d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(99) / 1000, bad))
end
EOF
cat > "$work/static.lua" <<'EOF'
function done(summary, latency, requests)
  local bad = summary.errors.status + summary.errors.connect + summary.errors.read +
              summary.errors.write + summary.errors.timeout
  io.write(string.format("TVRESULT %.0f %.3f %d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(99) / 1000, bad))
end
EOF

# wrk_run URL SCRIPT [KIND] -> "rps p99ms errors"
wrk_run() {
  TV_FIRST=$first TV_COUNT=$seeded TV_EVENT=$event TV_CRED=$credential TV_KIND=${3:-search} \
    TV_BUNDLE=$bundle \
    wrk -t "$wrk_threads" -c "$connections" -d "$duration" --latency -s "$2" "$1" |
    awk '/^TVRESULT/ {print $2, $3, $4}'
}


start_nginx() {  # WORKERS
  local port
  port=$(free_port)
  mkdir -p "$work/nginx/www" "$work/nginx/logs"
  head -c 1024 /dev/urandom > "$work/nginx/www/1k.bin"
  local tls_lines=""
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
  "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>/dev/null &
  nginx_pid=$!
  wait_port "$port"
  nginx_url="$scheme://127.0.0.1:$port/1k.bin"
}
stop_nginx() { kill "$nginx_pid"; wait "$nginx_pid" 2>/dev/null || true; nginx_pid=""; }

start_server() {  # THREADS
  local port flags=()
  port=$(free_port)
  if [ "$tls" = 1 ]; then
    flags+=(--tls-cert "$work/cert.pem" --tls-key "$work/key.pem")
  else
    flags+=(--plain-http)
  fi
  "$server" serve --data-dir "$work/data" --listen "127.0.0.1:$port" --threads "$1" --workers "$workers" \
    --rate-per-address 0 --rate-per-player 0 --log-level warn "${flags[@]}" >/dev/null &
  server_pid=$!
  wait_port "$port"
  server_url="$scheme://127.0.0.1:$port"
}
stop_server() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""; }

echo
echo "| server threads | request | req/s | p99 ms | req/s ÷ nginx | p99 ÷ nginx | errors |"
echo "|---|---|---|---|---|---|---|"
for threads in 2 "$cores"; do
  start_nginx "$threads"
  read -r n_rps n_p99 n_err < <(wrk_run "$nginx_url" "$work/static.lua")
  stop_nginx
  echo "| $threads | nginx 1 KiB file | $n_rps | $n_p99 | 1.00 | 1.00 | $n_err |"
  start_server "$threads"
  for kind in $kinds; do
    read -r rps p99 err < <(wrk_run "$server_url/" "$work/req.lua" "$kind")
    awk -v t="$threads" -v k="$kind" -v r="$rps" -v p="$p99" -v e="$err" -v nr="$n_rps" -v np="$n_p99" \
      'BEGIN { printf "| %s | %s | %s | %s | %.2f | %.2f | %s |\n", t, k, r, p, r / nr, p / np, e }'
  done
  stop_server
done
echo
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $cores cores;" \
  "$(free -g | awk '/^Mem:/ {print $2}') GiB; $(uname -sr); wrk -t$wrk_threads -c$connections -d$duration;" \
  "$([ "$tls" = 1 ] && echo HTTPS || echo plain HTTP)"
