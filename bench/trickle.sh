#!/usr/bin/env bash
# Nubrik under a client that trickles request bodies: started with the soft
# descriptor limit at 1024 (the usual desktop default), while COUNT (2000)
# connections each send a head with "Content-Length: 999999999" and then one
# body byte every INTERVAL (1) seconds, how fast is a normal client served,
# and how soon is each trickling connection ended?
#
# Each trickling connection that the server ends is replaced at once, so the
# load stays at COUNT while the figures are taken. Prints, for a 1 KiB file
# with a new connection per request (wrk, "Connection: close", at 1 and at
# 64 connections), the answers 200 per second without and with the
# trickling load and their ratio; then how many trickling connections were
# ended, how many were still open when the load stopped and the server had
# had another minute, and the longest time from a head to its end; and the
# server's descriptor limit and threads under the load.
# Targets: a ratio of 0.5 or more, every trickling connection ended within
# 45 s of its head.
#
# usage: bench/trickle.sh [SECONDS-PER-LOAD]   (default 10)
#        TRICKLE_COUNT=2000 TRICKLE_INTERVAL=1 bench/trickle.sh
#        NUBRIK_BUILD_DIR=build/mine bench/trickle.sh
set -euo pipefail

duration=${1:-10}
count=${TRICKLE_COUNT:-2000}
interval=${TRICKLE_INTERVAL:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/echo.sh"
source "$root/bench/lib.sh"

require_tools wrk curl python3
select_build

# The clients need a descriptor for each of their connections.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt $((count + 200)) ]; then
  echo "only $(ulimit -n) descriptors for $count connections" >&2
  exit 1
fi

make_work_folder nubrik-trickle
mkdir -p "$work/www" "$work/run"
chmod 700 "$work/run"
head -c 1024 /dev/urandom >"$work/www/1k.bin"

start_echo "$build/tools/echo/nubrik-echo" "$work/echo.out" || { echo "nubrik-echo did not start" >&2; exit 1; }
pids+=("$echo_pid")
port=$(picked_port "$build/tools/echo/nubrik-echo" "$work/port.out")
cp "$build/app/nubrik" "$work/nubrik"
# The trickling connections all come from 127.0.0.1, as from many addresses
# would: the limit per address would end all but 16 of them at once.
printf '[Server]\nGetIPURL=http://127.0.0.1:%s/ip.php\nPort=%s\nSubFolder=0\nMakeIndex=0\nMaxConnectionsPerAddress=0\nPortMapping=0\n' \
  "$echo_port" "$port" >"$work/nubrik.ini"
# The server starts with the soft limit at 1024, as on a usual desktop.
(ulimit -Sn 1024 && exec env XDG_RUNTIME_DIR="$work/run" "$work/nubrik" "$work/www/1k.bin") \
  >/dev/null 2>"$work/nubrik.err" &
server_pid=$!
pids+=("$server_pid")
url=http://127.0.0.1:$port/1k.bin
for _ in $(seq 200); do
  curl -sf -o /dev/null "$url" && break
  sleep 0.05
done
curl -sf -o /dev/null "$url" || { echo "nubrik does not answer: $(cat "$work/nubrik.err")" >&2; exit 1; }

declare -A figure
for load in 1 64; do
  echo "unloaded: 1 KiB at $load connections ..." >&2
  read -r figure[idle.$load] figure[idle.$load.errors] < <(rate_of_200s "$load" "$url")
done

echo "opening $count trickling connections ..." >&2
# Each connection the server ends is replaced, so that the load stays at
# $count while the figures are taken.
python3 "$root/bench/trickle_body.py" "$port" "$count" --interval "$interval" --keep-up \
  --ready-file "$work/ready" --stop-file "$work/stop" >"$work/trickle.out" &
trickle_pid=$!
pids+=("$trickle_pid")
for _ in $(seq 1300); do
  [ -s "$work/ready" ] && break
  sleep 0.05
done
[ -s "$work/ready" ] || { echo "the trickling connections did not open" >&2; exit 1; }
heads=$(cat "$work/ready")
[ "$heads" -eq "$count" ] || echo "warning: only $heads of $count connections opened" >&2
limit=$(awk '/^Max open files/ {print $4}' "/proc/$server_pid/limits")
for load in 1 64; do
  echo "trickled: 1 KiB at $load connections ..." >&2
  read -r figure[busy.$load] figure[busy.$load.errors] < <(rate_of_200s "$load" "$url")
done
threads=$(awk '/^Threads:/ {print $2}' "/proc/$server_pid/status")
echo "waiting for the server to end the trickling connections ..." >&2
touch "$work/stop"
wait "$trickle_pid" || true

printf '\n%-34s %10s %10s %7s   %s\n' "1 KiB answers (200) per second" "unloaded" "trickled" "ratio" "target"
for load in 1 64; do
  printf '%-34s %10s %10s %7s   %s\n' "  $load connection(s)" "${figure[idle.$load]}" \
    "${figure[busy.$load]}" "$(ratio "${figure[busy.$load]}" "${figure[idle.$load]}")" ">= 0.50"
  printf '%-34s %10s %10s\n' "    socket errors + non-2xx" "${figure[idle.$load.errors]}" \
    "${figure[busy.$load.errors]}"
done
echo
echo "trickling connections ($count at a time, a byte every ${interval} s, each one the server"
echo "ended replaced): $(cat "$work/trickle.out")"
echo "  target: still_open=0 longest_s <= 45"
echo "server under the load: descriptor limit $limit, $threads threads"
