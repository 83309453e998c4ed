#!/usr/bin/env bash
# Figures of the room service over loopback, printed as a Markdown table:
# RpcEvent deliveries a second at 100 and 1000 rooms of two (every client keeps
# TV_WINDOW calls in flight, and a pair moves to a fresh room after the 256
# calls a room keeps), the round trip of a sender's own echo
# (p50/p99/p99.9) at a fixed TV_RATE deliveries a second over 1000 rooms, and
# the server's resident memory per idle connection at TV_IDLE connections (ws,
# and wss unless TV_TLS_IDLE=0). Three subjects: the bare one-write-per-message
# relay (bench/bare_relay.cpp) on core TV_SUBJECT_CORE (0), talvorine-server with one
# network thread on the same core, and talvorine-server with a thread on each core the load
# generator leaves free. The generator (bench/rooms_load.cpp) has the last
# TV_LOAD_CORES cores, one client thread on each. Builds the release preset first.
#
# Usage: bench/rooms_bench.sh
# Environment: TV_DURATION (10, seconds measured a run), TV_LOAD_CORES (a third of them),
#              TV_WINDOW (8), TV_RATE (10000), TV_LATENCY_RUNS (3: the median p99 is
#              shown), TV_IDLE (10000), TV_TLS_IDLE (1),
#              TV_SUBJECTS (relay one all: the columns to measure), TV_NICE (-10
#              for every process of the run, when root),
#              TV_SUBJECT_CORE (0: the core of the one-thread subjects),
#              TV_SKIP_BUILD (1: use the binaries as they are).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/ports.sh
source bench/ports.sh
duration=${TV_DURATION:-10}
window=${TV_WINDOW:-8}
rate=${TV_RATE:-10000}
idle=${TV_IDLE:-10000}
tls_idle=${TV_TLS_IDLE:-1}
latency_runs=${TV_LATENCY_RUNS:-3}
subject_core=${TV_SUBJECT_CORE:-0}
# Other work on a shared machine may land on the pinned cores; a higher
# priority keeps it from taking them from the subjects and the generator.
niceness=${TV_NICE:--10}
[ "$(id -u)" = 0 ] || niceness=0
cores=$(nproc)
load_cores=${TV_LOAD_CORES:-$(((cores + 2) / 3))}
[ "$cores" -ge 2 ] || { echo "needs two cores at least" >&2; exit 1; }
[ "$load_cores" -lt "$cores" ] || load_cores=$((cores / 2))
server_cores=$((cores - load_cores))
load_cpus="$server_cores-$((cores - 1))"
all_cpus="0-$((server_cores - 1))"

if [ "${TV_SKIP_BUILD:-0}" != 1 ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target talvorine-server rooms_load bare_relay >&2
fi
server=build/release/talvorine-server
load=build/release/bench/rooms_load
relay=build/release/bench/bare_relay

# Ten thousand connections on each side of loopback.
hard_files=$(ulimit -Hn)
[ "$hard_files" = unlimited ] && hard_files=1048576
ulimit -n "$hard_files"
[ "$(ulimit -n)" -ge $((idle + 1000)) ] ||
  { echo "ulimit -n is $(ulimit -n); $((idle + 1000)) descriptors are needed" >&2; exit 1; }

work=$(mktemp -d /tmp/tv_rooms_bench.XXXXXX)
subject_pid=""
cleanup() {
  [ -n "$subject_pid" ] && kill "$subject_pid" 2>/dev/null && wait "$subject_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT


openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
# The room service's limits out of the way of a load test: enough users for
# the idle run, no message rate (the generator sends as fast as it is echoed).
cat > "$work/rooms.toml" <<EOF
rooms_max_users = $((idle + 1000))
rooms_message_rate = 0
EOF

# start_subject relay|server CPUS THREADS [tls] -> subject_pid, url
start_subject() {
  local port
  port=$(free_port)
  if [ "$1" = relay ]; then
    nice -n "$niceness" taskset -c "$2" "$relay" --listen "127.0.0.1:$port" >/dev/null &
    url="ws://127.0.0.1:$port/rooms"
  else
    local flags=(--plain-http) scheme=ws
    if [ "${4:-}" = tls ]; then
      flags=(--tls-cert "$work/cert.pem" --tls-key "$work/key.pem")
      scheme=wss
    fi
    rm -rf "$work/data"
    nice -n "$niceness" taskset -c "$2" "$server" serve --data-dir "$work/data" --listen "127.0.0.1:$port" \
      --threads "$3" --workers 1 --rate-per-address 0 --log-level warn \
      --config "$work/rooms.toml" "${flags[@]}" >/dev/null &
    url="$scheme://127.0.0.1:$port/rooms"
  fi
  subject_pid=$!
  wait_port "$port"
}
stop_subject() {
  kill "$subject_pid"
  wait "$subject_pid" 2>/dev/null || true
  subject_pid=""
}

# generate ARGS... -> the TVROOMS line of one run
generate() {
  nice -n "$niceness" taskset -c "$load_cpus" "$load" --url "$url" --threads "$load_cores" \
    --ca-file "$work/cert.pem" "$@" 2>"$work/load.err" | grep '^TVROOMS' ||
    { echo "the load generator failed:" >&2; cat "$work/load.err" >&2; echo "TVROOMS failed=1"; }
}
field() { sed -n "s/.* $1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }
# A cell of the table: the figure, and the errors when there were any.
cell() {
  local errors
  errors=$(field errors "$2")
  if [ -z "$errors" ]; then
    echo "failed"
  elif [ "$errors" != 0 ]; then
    echo "$1 ($errors errors)"
  else
    echo "$1"
  fi
}
thousands() { printf "%.0f" "$1" | sed ':a;s/\B[0-9]\{3\}\>/ &/;ta'; }

# measure NAME KIND CPUS THREADS: fills the cells of one column
declare -A cells
measure() {
  local name=$1 kind=$2 cpus=$3 threads=$4 line
  echo "measuring $name..." >&2
  start_subject "$kind" "$cpus" "$threads"
  for r in 100 1000; do
    line=$(generate --rooms "$r" --duration "$duration" --window "$window" --server-pid "$subject_pid")
    cells[$name,rooms$r]=$(cell "$(thousands "$(field deliveries_per_s "$line")")" "$line")
    cells[$name,cpu$r]="$(field server_cores "$line") / $(field load_cores "$line")"
    sleep 1  # the last run's connections are gone before the next
  done
  # The run with the median p99 of a few: a busy moment of a shared machine
  # shows in one run's tail, not in three.
  local runs=()
  for _ in $(seq 1 "$latency_runs"); do
    runs+=("$(generate --rooms 1000 --duration "$duration" --rate "$rate" --server-pid "$subject_pid")")
  done
  line=$(printf '%s\n' "${runs[@]}" | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^p99_us=/) { split($i, kv, "="); print kv[2], $0 } }' |
    sort -n | awk -v n="${#runs[@]}" 'NR == int((n + 1) / 2) { $1 = ""; print substr($0, 2) }')
  [ -n "$line" ] || line=${runs[0]}
  cells[$name,latency]=$(cell "$(field p50_us "$line") / $(field p99_us "$line") / $(field p999_us "$line") µs" "$line")
  stop_subject
  # Resident memory from a fresh process, so that nothing freed before is reused.
  start_subject "$kind" "$cpus" "$threads"
  line=$(generate --idle "$idle" --server-pid "$subject_pid")
  cells[$name,idle]=$(cell "$(thousands "$(field bytes_per_connection "$line")") B" "$line")
  stop_subject
  cells[$name,idletls]="—"
  if [ "$kind" = server ] && [ "$tls_idle" = 1 ]; then
    start_subject "$kind" "$cpus" "$threads" tls
    line=$(generate --idle "$idle" --server-pid "$subject_pid")
    cells[$name,idletls]=$(cell "$(thousands "$(field bytes_per_connection "$line")") B" "$line")
    stop_subject
  fi
}

for subject in ${TV_SUBJECTS:-relay one all}; do
  case $subject in
    relay) measure relay relay "$subject_core" 1 ;;
    one) measure one server "$subject_core" 1 ;;
    all) measure all server "$all_cpus" "$server_cores" ;;
    *) echo "unknown subject $subject" >&2; exit 2 ;;
  esac
done

row() {  # LABEL KEY AIM
  echo "| $1 | ${cells[relay,$2]:-—} | ${cells[one,$2]:-—} | ${cells[all,$2]:-—} | $3 |"
}
echo
echo "| figure | bare relay, 1 thread | server, 1 thread | server, $server_cores threads | aim |"
echo "|---|---|---|---|---|"
row "deliveries/s, 100 rooms" rooms100 ""
row "deliveries/s, 1000 rooms" rooms1000 "1 thread: more than the bare relay"
row "cores busy, subject / generator, 100 rooms" cpu100 ""
row "cores busy, subject / generator, 1000 rooms" cpu1000 ""
row "round trip p50 / p99 / p99.9 at $(thousands "$rate") deliveries/s, 1000 rooms (median of $latency_runs runs)" latency \
  "p99 ≤ 1 ms"
row "resident memory per idle connection, $(thousands "$idle") ws" idle "≤ 4 KB"
row "resident memory per idle connection, $(thousands "$idle") wss" idletls ""
echo
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $cores cores;" \
  "$(free -g | awk '/^Mem:/ {print $2}') GiB; $(uname -sr);" \
  "1-thread subjects on core $subject_core (taskset -c $subject_core), the $server_cores-thread server on cores $all_cpus;" \
  "nice $niceness; load average $(cut -d' ' -f1 /proc/loadavg) at the end;" \
  "rooms_load on cores $load_cpus ($load_cores threads), $duration s a run after 1 s of warm-up," \
  "$window calls in flight a client for the deliveries; a pair moves to a fresh room after" \
  "256 calls (what a room keeps)"
