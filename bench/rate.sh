#!/usr/bin/env bash
# The speed limits measured, on loopback only.
#
# bench/rate.sh [SECONDS]: whether the limits hold. Nubrik serves a 4 GiB
# sparse file, once for each limit (--max-rate, then --max-rate-per-address)
# at each rate (1 MiB/s and 20 MiB/s); curl downloads it with 1 and then
# with 8 connections at once, all from 127.0.0.1, for SECONDS (10) each.
# Prints the rate reached in all (the bytes of every connection over the
# longest connection's time) beside the one set, their ratio, and whether it
# is within 10%. Takes about a minute and a half.
#
# bench/rate.sh misuse [BURST]: what clients that misuse the limits get
# (bench/rate_clients.py), each case with a server of its own:
#   resets: --max-rate 1M; a download runs from 127.0.0.3 while 127.0.0.1,
#     for BURST (3) seconds, asks for the large file again and again, 16
#     connections at once, and resets each as soon as the header has come
#     or after 50 ms without it. Prints the
#     requests made, the download's KiB/s before, during and in the 5 s
#     after the burst, and how long a 12-byte file then takes from
#     127.0.0.2 (given up after WAIT_LIMIT, 60 s). Target: the 12-byte file
#     at once, the download going on after the burst.
#   short ranges: --max-rate-per-address 64K; 127.0.0.1 asks for 8 KiB
#     ranges one after another, a new connection each, for 5 s, and then
#     downloads over one connection for 5 s: KiB/s of each beside the 64
#     set. Target: both within a few percent (the first 100 ms are lent).
#   1 B/s: --max-rate 1; 127.0.0.1 makes reset requests as above, but each
#     waits for its header (the server sends it 0.2 s after the body has
#     booked its 1 KiB piece, 1,024 s of the limit), until 2,100 have been
#     answered; then 127.0.0.2 reads the large file for 2 s. Prints the
#     bytes it got. Target: none, or the one 1 KiB piece that an idle limit
#     lends.
# Every client stops by itself; the whole takes about a minute once the
# limits hold (up to two more while a case waits out WAIT_LIMIT).
#
# usage: bench/rate.sh [SECONDS]   (default 10)
#        bench/rate.sh misuse [BURST]   (default 3)
#        MISUSE_CASES="resets one_byte" WAIT_LIMIT=60 bench/rate.sh misuse
#        NUBRIK_BUILD_DIR=build/mine bench/rate.sh
set -euo pipefail

mode=rates
if [ "${1:-}" = misuse ]; then
  mode=misuse
  shift
fi
duration=${1:-10}
burst=${1:-3}
wait_limit=${WAIT_LIMIT:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/echo.sh"
source "$root/bench/lib.sh"

require_tools curl python3
select_build
make_work_folder nubrik-rate

mkdir -p "$work/www" "$work/run"
chmod 700 "$work/run"
truncate -s 4G "$work/www/big.bin"
printf 'twelve bytes' >"$work/www/small.txt"
cp "$build/app/nubrik" "$work/nubrik"
port=$(picked_port "$build/tools/echo/nubrik-echo" "$(mktemp -p "$work")")
# No settings of the user's: the settings file beside the copy is our own.
printf '[Server]\nPort=%s\nPortMapping=0\n' "$port" >"$work/nubrik.ini"
clients=("python3" "$root/bench/rate_clients.py")

# start_server OPTION RATE: nubrik with that limit, serving both files, once
# it answers; sets `server`.
start_server() {
  XDG_RUNTIME_DIR=$work/run "$work/nubrik" --address 127.0.0.1 "$1" "$2" \
    "$work/www/big.bin" "$work/www/small.txt" >/dev/null 2>"$work/nubrik.err" &
  server=$!
  pids+=("$server")
  for _ in $(seq 200); do
    curl -s -o /dev/null "http://127.0.0.1:$port/small.txt" && return
    sleep 0.05
  done
  echo "nubrik does not answer: $(cat "$work/nubrik.err")" >&2
  exit 1
}
stop_server() {
  kill "$server"
  wait "$server" 2>/dev/null || true
}

# measure OPTION RATE CONNECTIONS: prints "bytes seconds" for CONNECTIONS
# downloads at once from a server started with OPTION RATE.
measure() {
  local option=$1 rate=$2 connections=$3 i
  start_server "$option" "$rate"
  local downloads=()
  for i in $(seq "$connections"); do
    curl -s -o /dev/null --max-time "$duration" -w '%{size_download} %{time_total}\n' \
      "http://127.0.0.1:$port/big.bin" >"$work/got.$i" &
    downloads+=("$!")
  done
  wait "${downloads[@]}" 2>/dev/null || true
  stop_server
  cat "$work"/got.* | awk '{bytes += $1; if ($2 > seconds) seconds = $2}
    END {printf "%d %.3f\n", bytes, seconds}'
  rm -f "$work"/got.*
}

rates() {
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
}

# kib_per_second FILE FROM TO: the KiB/s of a `read` client's download
# between its seconds FROM and TO.
kib_per_second() {
  awk -v from="$2" -v to="$3" '$1 == from {a = $2} $1 == to {b = $2}
    END {printf "%.1f", (b - a) / 1024 / (to - from)}' "$1"
}

misuse_resets() {
  echo "resets: --max-rate 1M, a ${burst} s burst ..." >&2
  start_server --max-rate 1M
  local seconds=$((burst + 8))
  "${clients[@]}" read "$port" /big.bin "$seconds" --source 127.0.0.3 >"$work/download" &
  local download=$!
  pids+=("$download")
  sleep 2
  local made answered took
  read -r made answered < <("${clients[@]}" resets "$port" /big.bin "$burst")
  took=$("${clients[@]}" fetch "$port" /small.txt "$wait_limit" --source 127.0.0.2)
  wait "$download" || true
  stop_server
  local first=2 last=$((2 + burst)) after=$((burst + 7))
  printf '%-28s %9s %9s %9s %9s %14s\n' "--max-rate 1M" "requests" "before" "during" \
    "5 s after" "12 B file"
  printf '%-28s %9d %9s %9s %9s %14s\n' "download KiB/s, 12 B in s" "$made" \
    "$(kib_per_second "$work/download" 1 "$first")" \
    "$(kib_per_second "$work/download" "$first" "$last")" \
    "$(kib_per_second "$work/download" $((after - 5)) "$after")" "$took"
}

misuse_short_ranges() {
  echo "short ranges: --max-rate-per-address 64K ..." >&2
  start_server --max-rate-per-address 64K
  local requests bytes seconds
  read -r requests bytes seconds < <("${clients[@]}" ranges "$port" /big.bin 5 8192)
  # The account of 127.0.0.1 runs out before the long download starts.
  sleep 1
  "${clients[@]}" read "$port" /big.bin 5 >"$work/download"
  stop_server
  printf '\n%-28s %9s %9s %9s\n' "--max-rate-per-address 64K" "KiB/s" "set" "ratio"
  awk -v r="$requests" -v b="$bytes" -v s="$seconds" 'BEGIN {
    got = b / 1024 / s
    printf "%-28s %9.1f %9d %9.2f\n", r " ranges of 8 KiB", got, 64, got / 64 }'
  awk '$1 == 5 {got = $2 / 1024 / 5
    printf "%-28s %9.1f %9d %9.2f\n", "one connection", got, 64, got / 64}' "$work/download"
}

misuse_one_byte() {
  echo "1 B/s: --max-rate 1, 2,100 answered reset requests ..." >&2
  start_server --max-rate 1
  # Each request waits for its header, which the server sends once the
  # body has booked its piece, so that every one leaves its booking.
  local made answered
  read -r made answered < <("${clients[@]}" resets "$port" /big.bin 60 --count 2100 \
    --patience 0.5)
  "${clients[@]}" read "$port" /big.bin 2 --source 127.0.0.2 >"$work/download"
  stop_server
  printf '\n%-28s %9s %9s\n' "--max-rate 1" "answered" "bytes"
  printf '%-28s %9d %9d\n' "read for 2 s after resets" "$answered" \
    "$(awk '$1 == 2 {print $2}' "$work/download")"
}

if [ "$mode" = rates ]; then
  rates
else
  for case in ${MISUSE_CASES:-resets short_ranges one_byte}; do
    "misuse_$case"
  done
fi
