#!/usr/bin/env bash
# Nubrik beside nginx on the same files, on loopback; each load runs on nginx
# and then on Nubrik, never on both at once:
#   1 KiB file, a new connection per request, 64 and 1000 connections (wrk,
#   2 threads, "Connection: close"): requests/s and socket errors (with the
#   non-2xx answers), and the server's peak memory after them (VmHWM, all of
#   nginx's processes added up);
#   a download of a 1 GiB file with curl: MB/s.
# Each figure is the best of BENCH_RUNS (2) runs, the two servers taking
# turns, printed with the ratio ours/nginx. Takes about two minutes.
#
# nginx runs as the current user with a configuration of its own in a
# temporary folder: 2 workers, keep-alive off, sendfile on, no access log.
# Nubrik writes its log to /dev/null. Needs nginx-light, wrk and curl
# (scripts/install-deps.sh installs them).
#
# usage: bench/run.sh [SECONDS-PER-LOAD]   (default 10)
#        BENCH_RUNS=3 bench/run.sh
#        NUBRIK_BUILD_DIR=build/mine bench/run.sh
set -euo pipefail

duration=${1:-10}
runs=${BENCH_RUNS:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/echo.sh"
source "$root/bench/lib.sh"

require_tools nginx wrk curl
select_build

# 1000 connections on each side of loopback need descriptors.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt 4096 ]; then
  echo "warning: only $(ulimit -n) descriptors; the 1000-connection load may fail" >&2
fi

make_work_folder nubrik-bench

mkdir -p "$work/www" "$work/run" "$work/nginx"
chmod 700 "$work/run"
head -c 1024 /dev/urandom >"$work/www/1k.bin"
truncate -s 1G "$work/www/1g.bin"  # sparse: the disk plays no part
chmod 644 "$work/www/"*

wait_for() {  # wait_for SHELL-CONDITION
  local tries=200
  until eval "$1"; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || return 1
    sleep 0.05
  done
}

free_port() { picked_port "$build/tools/echo/nubrik-echo" "$(mktemp -p "$work")"; }

# Peak resident memory in KiB of a process and its children.
peak_kib() {
  local total=0 pid kib
  for pid in "$1" $(pgrep -P "$1" || true); do
    kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}

# run_wrk CONNECTIONS URL -> "requests/s socket-errors"
run_wrk() {
  local out
  # A short warm-up, then the measured load.
  wrk -t2 -c"$1" -d2s --timeout 5s -H "Connection: close" "$2" >/dev/null 2>&1 || true
  out=$(wrk -t2 -c"$1" -d"${duration}s" --timeout 5s -H "Connection: close" "$2" 2>&1)
  local rps errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  errors=$(awk '/Socket errors:/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
  local non2xx
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  echo "${rps:-0} $((${errors:-0} + ${non2xx:-0}))"
}

# One download, in MB/s (10^6 bytes).
run_download() {
  curl -s -o /dev/null -w '%{speed_download}' "$1" | awk '{printf "%.0f", $1 / 1e6}'
}

# --- nginx
nginx_port=$(free_port)
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat >"$work/nginx/nginx.conf" <<EOF
$user_line
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 8192; }
http {
  access_log off;
  sendfile on;
  keepalive_timeout 0;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" -g "daemon off;" &
nginx_pid=$!
pids+=("$nginx_pid")

# --- nubrik, with its own settings file and the bundled address echo
start_echo "$build/tools/echo/nubrik-echo" "$work/echo.out" || { echo "nubrik-echo did not start" >&2; exit 1; }
pids+=("$echo_pid")
nubrik_port=$(free_port)
cp "$build/app/nubrik" "$work/nubrik"
printf '[Server]\nGetIPURL=http://127.0.0.1:%s/ip.php\nPort=%s\nSubFolder=0\nMakeIndex=0\n' \
  "$echo_port" "$nubrik_port" >"$work/nubrik.ini"
XDG_RUNTIME_DIR=$work/run "$work/nubrik" "$work/www/1k.bin" "$work/www/1g.bin" >/dev/null 2>"$work/nubrik.err" &
nubrik_pid=$!
pids+=("$nubrik_pid")

# --- the loads: each run puts nginx and then nubrik under the same load, so
# that a machine busy with something else shifts both alike; each figure is
# the best of $runs.
for name in nginx nubrik; do
  port_var=${name}_port
  wait_for "curl -sf -o /dev/null http://127.0.0.1:${!port_var}/1k.bin" || { echo "$name does not answer" >&2; exit 1; }
done
best() { awk -v a="$1" -v b="$2" 'BEGIN {print (b > a) ? b : a}'; }
declare -A figure
for load in 64 1000; do
  for name in nginx nubrik; do
    figure[$name.$load]=0
    figure[$name.$load.errors]=0
  done
  for _ in $(seq "$runs"); do
    for name in nginx nubrik; do
      port_var=${name}_port
      echo "$name: 1 KiB at $load connections ..." >&2
      read -r rps errors < <(run_wrk "$load" "http://127.0.0.1:${!port_var}/1k.bin")
      if [ "$(best "${figure[$name.$load]}" "$rps")" = "$rps" ]; then
        figure[$name.$load]=$rps
        figure[$name.$load.errors]=$errors
      fi
    done
  done
done
figure[nginx.peak]=$(peak_kib "$nginx_pid")
figure[nubrik.peak]=$(peak_kib "$nubrik_pid")
figure[nginx.mbs]=0
figure[nubrik.mbs]=0
for _ in $(seq "$runs"); do
  for name in nginx nubrik; do
    port_var=${name}_port
    echo "$name: 1 GiB download ..." >&2
    figure[$name.mbs]=$(best "${figure[$name.mbs]}" "$(run_download "http://127.0.0.1:${!port_var}/1g.bin")")
  done
done

# --- the table
n64=${figure[nginx.64]} ne64=${figure[nginx.64.errors]} n1000=${figure[nginx.1000]}
ne1000=${figure[nginx.1000.errors]} npeak=${figure[nginx.peak]} nmbs=${figure[nginx.mbs]}
o64=${figure[nubrik.64]} oe64=${figure[nubrik.64.errors]} o1000=${figure[nubrik.1000]}
oe1000=${figure[nubrik.1000.errors]} opeak=${figure[nubrik.peak]} ombs=${figure[nubrik.mbs]}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
printf '\n%-40s %12s %12s %8s   %s\n' "figure" "nubrik" "nginx" "ratio" "target"
printf '%-40s %12s %12s %8s   %s\n' "1 KiB req/s, 64 connections" "$o64" "$n64" "$(ratio "$o64" "$n64")" ">= 0.80"
printf '%-40s %12s %12s %8s   %s\n' "  socket errors + non-2xx" "$oe64" "$ne64" "" "0"
printf '%-40s %12s %12s %8s   %s\n' "1 KiB req/s, 1000 connections" "$o1000" "$n1000" "$(ratio "$o1000" "$n1000")" ">= 0.80"
printf '%-40s %12s %12s %8s   %s\n' "  socket errors + non-2xx" "$oe1000" "$ne1000" "" ""
printf '%-40s %12s %12s %8s   %s\n' "peak memory MiB (VmHWM), 1000 conns" "$(mib "$opeak")" "$(mib "$npeak")" "$(ratio "$opeak" "$npeak")" "<= 48 MiB"
printf '%-40s %12s %12s %8s   %s\n' "1 GiB download MB/s" "$ombs" "$nmbs" "$(ratio "$ombs" "$nmbs")" ">= 0.90"
