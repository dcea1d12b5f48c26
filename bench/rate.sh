#!/usr/bin/env bash
# The speed limits measured. Nubrik serves a 4 GiB sparse file on loopback,
# once for each limit (--max-rate, then --max-rate-per-address) at each rate
# (1 MiB/s and 20 MiB/s); curl downloads it with 1 and then with 8
# connections at once, all from 127.0.0.1, for SECONDS (10) each. Prints
# the rate reached in all (the bytes of every connection over the longest
# connection's time) beside the one set, their ratio, and whether it is
# within 10%. Takes about a minute and a half.
#
# usage: bench/rate.sh [SECONDS]   (default 10)
#        NUBRIK_BUILD_DIR=build/mine bench/rate.sh
set -euo pipefail

duration=${1:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/echo.sh"
source "$root/bench/lib.sh"

require_tools curl
select_build
make_work_folder nubrik-rate

mkdir -p "$work/www" "$work/run"
chmod 700 "$work/run"
truncate -s 4G "$work/www/big.bin"
cp "$build/app/nubrik" "$work/nubrik"
port=$(picked_port "$build/tools/echo/nubrik-echo" "$(mktemp -p "$work")")
# No settings of the user's: the settings file beside the copy is our own.
printf '[Server]\nPort=%s\nPortMapping=0\n' "$port" >"$work/nubrik.ini"

# measure OPTION RATE CONNECTIONS: prints "bytes seconds" for CONNECTIONS
# downloads at once from a server started with OPTION RATE.
measure() {
  local option=$1 rate=$2 connections=$3 i
  XDG_RUNTIME_DIR=$work/run "$work/nubrik" --address 127.0.0.1 "$option" "$rate" \
    "$work/www/big.bin" >/dev/null 2>"$work/nubrik.err" &
  local server=$!
  pids+=("$server")
  for _ in $(seq 200); do
    curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$port/big.bin" && break
    sleep 0.05
  done
  local downloads=()
  for i in $(seq "$connections"); do
    curl -s -o /dev/null --max-time "$duration" -w '%{size_download} %{time_total}\n' \
      "http://127.0.0.1:$port/big.bin" >"$work/got.$i" &
    downloads+=("$!")
  done
  wait "${downloads[@]}" 2>/dev/null || true
  kill "$server"
  wait "$server" 2>/dev/null || true
  cat "$work"/got.* | awk '{bytes += $1; if ($2 > seconds) seconds = $2}
    END {printf "%d %.3f\n", bytes, seconds}'
  rm -f "$work"/got.*
}

printf '%-32s %5s %10s %10s %7s  %s\n' "limit" "conns" "set MiB/s" "got MiB/s" "ratio" "within 10%"
for option in --max-rate --max-rate-per-address; do
  for rate in 1M 20M; do
    for connections in 1 8; do
      echo "$option $rate, $connections connection(s) ..." >&2
      read -r bytes seconds < <(measure "$option" "$rate" "$connections")
      awk -v label="$option $rate" -v conns="$connections" -v set="${rate%M}" \
        -v bytes="$bytes" -v seconds="$seconds" 'BEGIN {
          got = seconds > 0 ? bytes / seconds / 1048576 : 0
          ratio = got / set
          printf "%-32s %5d %10.2f %10.2f %7.3f  %s\n", label, conns, set, got, ratio,
            (ratio >= 0.9 && ratio <= 1.1) ? "yes" : "NO"
        }'
    done
  done
done
