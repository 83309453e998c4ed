# shellcheck shell=bash
# Helpers the server benchmarks share: a free loopback port, waiting for a
# listener on one, and what a running process holds (resident memory, open
# descriptors). Sourced by bench/server_load.sh and bench/rooms_bench.sh.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# wait_port PORT [PID]: until something listens on PORT; gives up after
# TV_START_TIMEOUT seconds (120: a server may load its boards first), or at
# once when the process PID has ended.
wait_port() {
  local tries=$((${TV_START_TIMEOUT:-120} * 10))
  for _ in $(seq 1 "$tries"); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    if [ -n "${2:-}" ] && ! kill -0 "$2" 2>/dev/null; then
      echo "the process meant to listen on port $1 has ended" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  exit 1
}
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
open_fds() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
