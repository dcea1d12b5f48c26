#!/usr/bin/env bash
# Nubrik while one address tries to hold COUNT (1100) slow downloads: started
# with the descriptor limit at 1024, soft and hard (as for a service or a
# container, where it cannot be raised), while 127.0.0.1 keeps COUNT
# connections each asking for a 1 GiB file and then reading 64 KiB every
# 4 s (each one the server closes is tried again a second later), how fast
# is another client, at 127.0.0.2, served?
#
# Prints, for a 1 KiB file with a new connection per request (wrk from
# 127.0.0.2, "Connection: close", at 1 and at 64 connections), the answers
# 200 per second without the load, with it, and with it while the limit per
# address is off (MaxConnectionsPerAddress=0: the server then runs short of
# descriptors and answers new connections 503), each beside its ratio to the
# first; then what the loading address got (downloads held, connections
# closed unanswered, answers 503).
# Target: with the limit (the default 16), a ratio of 0.5 or more.
# The unloaded and the loaded figures are taken in turns, SLOW_RUNS (2)
# times, and the best of each kept, so that what else the machine does
# weighs on both alike.
#
# wrk cannot choose its source address, so a small library preloaded into it
# (bench/bind_source.c, compiled here with cc) binds its connections to
# 127.0.0.2. Takes about three minutes.
#
# usage: bench/slow_readers.sh [SECONDS-PER-LOAD]   (default 10)
#        SLOW_COUNT=1100 SLOW_RUNS=2 bench/slow_readers.sh
#        NUBRIK_BUILD_DIR=build/mine bench/slow_readers.sh
set -euo pipefail

duration=${1:-10}
count=${SLOW_COUNT:-1100}
runs=${SLOW_RUNS:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/echo.sh"
source "$root/bench/lib.sh"

require_tools wrk curl python3 cc
select_build

# The loading client needs a descriptor for each of its connections.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt $((count + 200)) ]; then
  echo "only $(ulimit -n) descriptors for $count connections" >&2
  exit 1
fi

make_work_folder nubrik-slow-readers
mkdir -p "$work/www" "$work/run"
chmod 700 "$work/run"
head -c 1024 /dev/urandom >"$work/www/1k.bin"
# Sparse: the downloads are read so slowly that what their pages hold
# makes no difference.
truncate -s 1G "$work/www/big.bin"
cc -shared -fPIC -O2 -o "$work/bind_source.so" "$root/bench/bind_source.c" -ldl
export BIND_SOURCE=127.0.0.2
WRK_PRELOAD=$work/bind_source.so

start_echo "$build/tools/echo/nubrik-echo" "$work/echo.out" || { echo "nubrik-echo did not start" >&2; exit 1; }
pids+=("$echo_pid")
cp "$build/app/nubrik" "$work/nubrik"

# start_server [EXTRA-SETTING-LINE]: starts nubrik at the descriptor limit
# 1024, soft and hard, on a port the system has just handed out; sets
# server_pid, port and url. A port that another socket took meanwhile (the
# machine runs other servers) is given up for the next one.
start_server() {
  local attempt
  for attempt in 1 2 3 4 5; do
    port=$(picked_port "$build/tools/echo/nubrik-echo" "$work/port.out")
    url=http://127.0.0.1:$port/1k.bin
    printf '[Server]\nGetIPURL=http://127.0.0.1:%s/ip.php\nPort=%s\nSubFolder=0\nMakeIndex=0\nPortMapping=0\n%s\n' \
      "$echo_port" "$port" "${1:-}" >"$work/nubrik.ini"
    (ulimit -n 1024 && exec env XDG_RUNTIME_DIR="$work/run" "$work/nubrik" \
      "$work/www/1k.bin" "$work/www/big.bin") >/dev/null 2>"$work/nubrik.err" &
    server_pid=$!
    pids+=("$server_pid")
    for _ in $(seq 200); do
      curl -sf -o /dev/null "$url" && return
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.05
    done
    grep -q "Could not bind" "$work/nubrik.err" || break
  done
  echo "nubrik does not answer: $(cat "$work/nubrik.err")" >&2
  exit 1
}
stop_server() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
}

# measure NAME: 127.0.0.2's answers at 1 and at 64 connections, the best
# so far kept in figure[NAME.1] and figure[NAME.64] with their errors.
measure() {
  local load rate errors
  for load in 1 64; do
    echo "$1: 1 KiB from 127.0.0.2 at $load connections ..." >&2
    read -r rate errors < <(rate_of_200s "$load" "$url")
    if [ -z "${figure[$1.$load]:-}" ] || [ "$rate" -gt "${figure[$1.$load]}" ]; then
      figure[$1.$load]=$rate
      figure[$1.$load.errors]=$errors
    fi
  done
}

# load NAME: the slow downloads from 127.0.0.1 run while 127.0.0.2 is
# measured; their figures go to $work/NAME.load.
load() {
  rm -f "$work/ready" "$work/stop"
  echo "$1: opening $count slow downloads ..." >&2
  python3 "$root/bench/slow_readers.py" "$port" "$count" \
    --ready-file "$work/ready" --stop-file "$work/stop" >"$work/$1.load" &
  local loader=$!
  pids+=("$loader")
  for _ in $(seq 1300); do
    [ -s "$work/ready" ] && break
    sleep 0.05
  done
  # The downloads the server takes have filled their buffers by now.
  sleep 5
  limit=$(awk '/^Max open files/ {print $4 "/" $5}' "/proc/$server_pid/limits")
  measure "$1"
  threads[$1]=$(awk '/^Threads:/ {print $2}' "/proc/$server_pid/status")
  touch "$work/stop"
  wait "$loader" || true
}

declare -A figure threads
start_server
for run in $(seq "$runs"); do
  measure idle
  load capped
done
stop_server
start_server "MaxConnectionsPerAddress=0"
load uncapped
stop_server

printf '\n%-30s %9s %9s %6s %9s %6s   %s\n' "1 KiB answers (200) per second" "unloaded" \
  "loaded" "ratio" "no limit" "ratio" "target"
for load in 1 64; do
  printf '%-30s %9s %9s %6s %9s %6s   %s\n' "  $load connection(s)" "${figure[idle.$load]}" \
    "${figure[capped.$load]}" "$(ratio "${figure[capped.$load]}" "${figure[idle.$load]}")" \
    "${figure[uncapped.$load]}" "$(ratio "${figure[uncapped.$load]}" "${figure[idle.$load]}")" \
    ">= 0.50 loaded"
  printf '%-30s %9s %9s %6s %9s\n' "    socket errors + non-2xx" "${figure[idle.$load.errors]}" \
    "${figure[capped.$load.errors]}" "" "${figure[uncapped.$load.errors]}"
done
echo
echo "the loading address ($count slow downloads, 64 KiB read every 4 s, each closed one tried"
echo "again after 1 s):"
echo "  limit 16 per address: $(cat "$work/capped.load"); server threads ${threads[capped]}"
echo "  no limit:             $(cat "$work/uncapped.load"); server threads ${threads[uncapped]}"
echo "server's descriptor limit (soft/hard): $limit"
