#!/usr/bin/env bash
# Nubrik beside nginx on the same files, on loopback; each load runs on nginx
# and then on Nubrik, never on both at once:
#   1 KiB file, a new connection per request, 64 and 1000 connections (wrk,
#   2 threads, "Connection: close"): requests/s, the 99th percentile of the
#   latency, socket errors (with the non-2xx answers), and the server's peak
#   memory after them (VmHWM) and its most threads during the 1000-connection
#   load (nginx's processes added up in both);
#   a download of a 1 GiB file of random data with curl: MB/s. The file is
#   written once and read into the page cache before each download, so the
#   disk plays no part but the system copies real pages (a sparse file's
#   holes would cost it nothing).
# Then the same over HTTPS, both servers with one throwaway certificate
# (ECDSA P-256, made with openssl): each request a new TLS connection, TLS
# 1.3 as wrk and curl choose; the peak memory after those loads; and
# whether the system encrypted file bodies itself (kernel TLS).
# Each figure is the best of BENCH_RUNS (2) runs, the two servers taking
# turns, printed with the ratio ours/nginx.
#
# Then Nubrik against itself: a second copy publishes 100,000 files (100
# folders of 1,000 files of 1 KiB, with SubFolder and MakeIndex on) beside
# the 1 KiB one, and its rate for the file that its list holds last, at 64
# connections, is taken right after the first copy's rate in each run and
# printed beside it with the ratio; with its start-up time, from starting
# the program until it serves that file (the best of BENCH_RUNS starts).
# Takes about five minutes.
#
# nginx runs as the current user with a configuration of its own in a
# temporary folder: 2 workers, keep-alive off, sendfile on, no access log,
# TLS 1.2 and 1.3 on a second port (Nubrik answers both on its one port).
# Nubrik writes its log to /dev/null. Needs nginx-light, wrk, curl and
# openssl (scripts/install-deps.sh installs them).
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

require_tools nginx wrk curl openssl
select_build

# 1000 connections on each side of loopback need descriptors.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt 4096 ]; then
  echo "warning: only $(ulimit -n) descriptors; the 1000-connection load may fail" >&2
fi

make_work_folder nubrik-bench

mkdir -p "$work/www" "$work/run" "$work/nginx" "$work/tls"
chmod 700 "$work/run"
head -c 1024 /dev/urandom >"$work/www/1k.bin"
echo "writing a 1 GiB file of random data ..." >&2
head -c 1G /dev/urandom >"$work/www/1g.bin"
chmod 644 "$work/www/"*
# A photo archive's shape: 100 folders of 1,000 files.
echo "writing 100,000 files of 1 KiB ..." >&2
for folder in $(seq -w 0 99); do
  mkdir -p "$work/www/many/$folder"
  head -c 1024000 /dev/urandom | split -b 1024 -a 3 -d - "$work/www/many/$folder/f"
done

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/tls/key.pem" -out "$work/tls/cert.pem" 2>/dev/null

wait_for() {  # wait_for SHELL-CONDITION
  local tries=200
  until eval "$1"; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || return 1
    sleep 0.05
  done
}

free_port() { picked_port "$build/tools/echo/nubrik-echo" "$(mktemp -p "$work")"; }

# status_total PID FIELD: a /proc status figure (VmHWM in KiB, Threads) of a
# process and its children, added up.
status_total() {
  local total=0 pid value
  for pid in "$1" $(pgrep -P "$1" || true); do
    value=$(awk -v field="$2:" '$1 == field {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    total=$((total + ${value:-0}))
  done
  echo "$total"
}

# watch_threads PID FILE: keeps the most threads seen in FILE, ten times a
# second, until killed.
watch_threads() {
  local most=0 now
  for (( ; ; )); do
    now=$(status_total "$1" Threads)
    if [ "$now" -gt "$most" ]; then
      most=$now
      echo "$most" >"$2"
    fi
    sleep 0.1
  done
}

# One download, in MB/s (10^6 bytes), with the file in the page cache.
run_download() {
  cat "$work/www/1g.bin" >/dev/null
  curl -sk -o /dev/null -w '%{speed_download}' "$1" | awk '{printf "%.0f", $1 / 1e6}'
}

# --- nginx
nginx_port=$(free_port)
nginx_tls_port=$(free_port)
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
  server {
    listen 127.0.0.1:$nginx_tls_port ssl;
    ssl_certificate $work/tls/cert.pem;
    ssl_certificate_key $work/tls/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_prefer_server_ciphers off;
    root $work/www;
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" -g "daemon off;" &
nginx_pid=$!
pids+=("$nginx_pid")
nginx_tls_pid=$nginx_pid

# --- nubrik, with its own settings file and the bundled address echo
start_echo "$build/tools/echo/nubrik-echo" "$work/echo.out" || { echo "nubrik-echo did not start" >&2; exit 1; }
pids+=("$echo_pid")
nubrik_port=$(free_port)
cp "$build/app/nubrik" "$work/nubrik"
# wrk's 1000 connections all come from 127.0.0.1: no limit per address, as
# nginx has none. The certificate makes its port answer TLS too; from
# loopback, plain requests are served as before.
printf '[Server]\nGetIPURL=http://127.0.0.1:%s/ip.php\nPort=%s\nSubFolder=0\nMakeIndex=0\nMaxConnectionsPerAddress=0\nPortMapping=0\nCertificateFile=%s\nKeyFile=%s\n' \
  "$echo_port" "$nubrik_port" "$work/tls/cert.pem" "$work/tls/key.pem" >"$work/nubrik.ini"
XDG_RUNTIME_DIR=$work/run "$work/nubrik" "$work/www/1k.bin" "$work/www/1g.bin" >/dev/null 2>"$work/nubrik.err" &
nubrik_pid=$!
pids+=("$nubrik_pid")
nubrik_tls_pid=$nubrik_pid

# --- a second nubrik with 100,000 files: a folder of its own for its
# settings file and its single-instance lock. The file asked for is the one
# that the walk over the folders meets last, so a look-up that walked the
# list would pay for all of it. Folders are listed as the system delivers
# their entries, as ls -f does.
last_listed() { ls -f "$1" | grep -vxF -e . -e .. | tail -n 1; }
last_folder=$(last_listed "$work/www/many")
many_path=/many/$last_folder/$(last_listed "$work/www/many/$last_folder")
mkdir -p "$work/many/run"
chmod 700 "$work/many/run"
cp "$build/app/nubrik" "$work/many/nubrik"
many_port=$(free_port)
printf '[Server]\nGetIPURL=http://127.0.0.1:%s/ip.php\nPort=%s\nSubFolder=1\nMakeIndex=1\nMaxConnectionsPerAddress=0\nPortMapping=0\n' \
  "$echo_port" "$many_port" >"$work/many/nubrik.ini"
# start_many: starts it and sets many_pid and many_start, the seconds until
# it served the file.
start_many() {
  local started=${EPOCHREALTIME/,/.}
  XDG_RUNTIME_DIR=$work/many/run "$work/many/nubrik" "$work/www/1k.bin" "$work/www/many" \
    >/dev/null 2>"$work/many/nubrik.err" &
  many_pid=$!
  pids+=("$many_pid")
  local tries=1000
  until curl -sf -o /dev/null "http://127.0.0.1:$many_port$many_path"; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || { echo "nubrik with 100,000 files does not answer" >&2; exit 1; }
    sleep 0.01
  done
  many_start=$(awk -v a="$started" -v b="${EPOCHREALTIME/,/.}" 'BEGIN {printf "%.2f", b - a}')
}

# --- the loads: each run puts nginx and then nubrik under the same load, so
# that a machine busy with something else shifts both alike; each figure is
# the best of $runs.
declare -A url=(
  [nginx]=http://127.0.0.1:$nginx_port [nubrik]=http://127.0.0.1:$nubrik_port
  [nginx_tls]=https://127.0.0.1:$nginx_tls_port [nubrik_tls]=https://127.0.0.1:$nubrik_port
  [many]=http://127.0.0.1:$many_port
)
for name in nginx nubrik nginx_tls nubrik_tls; do
  wait_for "curl -skf -o /dev/null ${url[$name]}/1k.bin" || { echo "$name does not answer" >&2; exit 1; }
done
best() { awk -v a="$1" -v b="$2" 'BEGIN {print (b > a) ? b : a}'; }
least() { awk -v a="$1" -v b="$2" 'BEGIN {print (b < a) ? b : a}'; }
declare -A figure
# Start-up with 100,000 files, while the others wait; the last start stays.
figure[many.start]=999999
for run in $(seq "$runs"); do
  echo "nubrik: start-up with 100,000 files ..." >&2
  start_many
  figure[many.start]=$(least "${figure[many.start]}" "$many_start")
  if [ "$run" -lt "$runs" ]; then
    kill "$many_pid"
    wait "$many_pid" 2>/dev/null || true
    # Gone: the clean-up must not stop whatever gets its number later.
    unset 'pids[-1]'
  fi
done
for name in nginx nubrik nginx_tls nubrik_tls; do echo 0 >"$work/$name.threads"; done
# Kernel TLS: the system's count of connections whose sending it encrypts.
kernel_tls_sends() { awk '$1 == "TlsTxSw" {print $2}' /proc/net/tls_stat 2>/dev/null || true; }
kernel_tls_before=$(kernel_tls_sends)
# rate_loads LOAD NAME...: each run puts the NAMEs under LOAD in turn.
rate_loads() {
  local load=$1 name path watcher rps errors p99
  shift
  for name in "$@"; do
    figure[$name.$load]=0
    figure[$name.$load.errors]=0
    figure[$name.$load.p99]=999999
  done
  for _ in $(seq "$runs"); do
    for name in "$@"; do
      pid_var=${name}_pid
      path=/1k.bin
      [ "$name" != many ] || path=$many_path
      echo "$name: 1 KiB at $load connections ..." >&2
      watcher=
      if [ "$load" = 1000 ]; then
        watch_threads "${!pid_var}" "$work/$name.threads" &
        watcher=$!
      fi
      read -r rps errors p99 < <(run_wrk "$load" "${url[$name]}$path")
      [ -z "$watcher" ] || { kill "$watcher"; wait "$watcher" 2>/dev/null || true; }
      if [ "$(best "${figure[$name.$load]}" "$rps")" = "$rps" ]; then
        figure[$name.$load]=$rps
        figure[$name.$load.errors]=$errors
      fi
      figure[$name.$load.p99]=$(least "${figure[$name.$load.p99]}" "$p99")
    done
  done
}
# At 64 connections the copy with 100,000 files follows ours in each run.
rate_loads 64 nginx nubrik many
rate_loads 1000 nginx nubrik
for name in nginx nubrik; do
  pid_var=${name}_pid
  figure[$name.peak]=$(status_total "${!pid_var}" VmHWM)
  figure[$name.threads]=$(cat "$work/$name.threads")
done
rate_loads 64 nginx_tls nubrik_tls
rate_loads 1000 nginx_tls nubrik_tls
for name in nginx_tls nubrik_tls; do
  pid_var=${name}_pid
  figure[$name.peak]=$(status_total "${!pid_var}" VmHWM)
  figure[$name.threads]=$(cat "$work/$name.threads")
done
for name in nginx nubrik nginx_tls nubrik_tls; do figure[$name.mbs]=0; done
for _ in $(seq "$runs"); do
  for name in nginx nubrik nginx_tls nubrik_tls; do
    echo "$name: 1 GiB download ..." >&2
    figure[$name.mbs]=$(best "${figure[$name.mbs]}" "$(run_download "${url[$name]}/1g.bin")")
  done
done
kernel_tls_after=$(kernel_tls_sends)
if [ -z "$kernel_tls_after" ]; then
  kernel_tls="not offered by this kernel (no /proc/net/tls_stat)"
else
  kernel_tls="$((kernel_tls_after - ${kernel_tls_before:-0})) connections sent through it"
fi

# --- the table
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
row() {  # row LABEL KEY [TARGET [FORMAT [OURS THEIRS]]]: one figure of both servers and its ratio
  local ours=${figure[${5:-nubrik}.$2]} theirs=${figure[${6:-nginx}.$2]} shown_ours shown_theirs
  shown_ours=$ours shown_theirs=$theirs
  if [ "${4:-}" = mib ]; then shown_ours=$(mib "$ours") shown_theirs=$(mib "$theirs"); fi
  local shown_ratio
  shown_ratio=$(ratio "$ours" "$theirs")
  [[ $2 != *.errors ]] || shown_ratio=""
  printf '%-40s %12s %12s %8s   %s\n' "$1" "$shown_ours" "$shown_theirs" "$shown_ratio" "${3:-}"
}
printf '\n%-40s %12s %12s %8s   %s\n' "figure" "nubrik" "nginx" "ratio" "target"
row "1 KiB req/s, 64 connections" 64 ">= 1.00"
row "  p99 latency ms" 64.p99 "<= 2.00"
row "  socket errors + non-2xx" 64.errors "0"
row "1 KiB req/s, 1000 connections" 1000 ">= 1.00"
row "  p99 latency ms" 1000.p99 "<= 2.00"
row "  socket errors + non-2xx" 1000.errors "0"
row "peak memory MiB (VmHWM), 1000 conns" peak "<= 48 MiB" mib
row "  threads at the peak" threads
row "1 GiB download MB/s" mbs ">= 0.95"
printf '\n%-40s %12s %12s %8s   %s\n' "HTTPS, the same certificate" "nubrik" "nginx" "ratio" "target"
row "1 KiB req/s, 64 connections" 64 ">= 1.00" "" nubrik_tls nginx_tls
row "  p99 latency ms" 64.p99 "<= 2.00" "" nubrik_tls nginx_tls
row "  socket errors + non-2xx" 64.errors "0" "" nubrik_tls nginx_tls
row "1 KiB req/s, 1000 connections" 1000 ">= 1.00" "" nubrik_tls nginx_tls
row "  p99 latency ms" 1000.p99 "<= 2.00" "" nubrik_tls nginx_tls
row "  socket errors + non-2xx" 1000.errors "0" "" nubrik_tls nginx_tls
row "peak memory MiB (VmHWM), after HTTPS" peak "" mib nubrik_tls nginx_tls
row "  threads at the peak" threads "" "" nubrik_tls nginx_tls
row "1 GiB download MB/s" mbs ">= 0.95" "" nubrik_tls nginx_tls
printf 'kernel TLS: %s\n' "$kernel_tls"
printf '\n%-40s %12s %12s %8s   %s\n' "nubrik with 100,000 files" "100,001" "2 files" "ratio" "target"
row "1 KiB req/s, 64 connections" 64 ">= 0.90" "" many nubrik
row "  p99 latency ms" 64.p99 "" "" many nubrik
row "  socket errors + non-2xx" 64.errors "0" "" many nubrik
printf '%-40s %12s %12s %8s   %s\n' "start-up s, until it serves the file" "${figure[many.start]}" "" "" "< 2.00"
printf '\nload average (1, 5, 15 min) at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
