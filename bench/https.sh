#!/usr/bin/env bash
# HTTPS beside nginx with the same throwaway certificate, on loopback; each
# load runs on nginx and then on Nubrik, never on both at once:
#   1 KiB file, a new TLS connection per request, 64 connections (wrk, 2
#   threads, "Connection: close"): requests/s and the 99th percentile;
#   a download of a 256 MiB file of random data with curl: MB/s;
# and the same two on Nubrik's plain HTTP, for the price of TLS. Each figure
# is the best of BENCH_RUNS (2) runs. Takes about a minute.
#
# nginx: 2 workers, keep-alive off, sendfile on (which TLS does not use),
# no access log; TLS 1.2 and 1.3 with the same certificate (ECDSA P-256).
# Needs nginx-light, wrk, curl and openssl (scripts/install-deps.sh).
#
# usage: bench/https.sh [SECONDS-PER-LOAD]   (default 10)
#        NUBRIK_BUILD_DIR=build/mine bench/https.sh
set -euo pipefail

duration=${1:-10}
runs=${BENCH_RUNS:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/echo.sh"
source "$root/bench/lib.sh"

require_tools nginx wrk curl openssl
select_build
make_work_folder nubrik-https-bench
mkdir -p "$work/www" "$work/run" "$work/nginx" "$work/tls"
chmod 700 "$work/run"
head -c 1024 /dev/urandom >"$work/www/1k.bin"
head -c 256M /dev/urandom >"$work/www/256m.bin"
chmod 644 "$work/www/"*
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/tls/key.pem" -out "$work/tls/cert.pem" 2>/dev/null

free_port() { picked_port "$build/tools/echo/nubrik-echo" "$(mktemp -p "$work")"; }
wait_until_serving() {  # wait_until_serving URL
  local tries=200
  until curl -skf -o /dev/null "$1"; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || { echo "no answer at $1" >&2; exit 1; }
    sleep 0.05
  done
}

run_download() {
  cat "$work/www/256m.bin" >/dev/null
  curl -sk -o /dev/null -w '%{speed_download}' "$1" | awk '{printf "%.0f", $1 / 1e6}'
}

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
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $work/tls/cert.pem;
    ssl_certificate_key $work/tls/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_prefer_server_ciphers off;
    root $work/www;
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" -g "daemon off;" &
pids+=("$!")

nubrik_port=$(free_port)
cp "$build/app/nubrik" "$work/nubrik"
printf '[Server]\nPort=%s\nMaxConnectionsPerAddress=0\nPortMapping=0\nCertificateFile=%s\nKeyFile=%s\n' \
  "$nubrik_port" "$work/tls/cert.pem" "$work/tls/key.pem" >"$work/nubrik.ini"
XDG_RUNTIME_DIR=$work/run "$work/nubrik" --address 127.0.0.1 "$work/www/1k.bin" "$work/www/256m.bin" \
  >/dev/null 2>"$work/nubrik.err" &
pids+=("$!")

nginx_https=https://127.0.0.1:$nginx_port
ours_https=https://127.0.0.1:$nubrik_port
ours_http=http://127.0.0.1:$nubrik_port
wait_until_serving "$nginx_https/1k.bin"
wait_until_serving "$ours_https/1k.bin"
if [ -s "$work/nubrik.err" ]; then cat "$work/nubrik.err" >&2; fi

best() { sort -g | tail -n 1; }  # the highest of the lines' first field
declare -A rate p99
for name in nginx_https ours_https ours_http; do rate[$name]=0; p99[$name]=-; done
declare -A speed
for run in $(seq "$runs"); do
  for name in nginx_https ours_https ours_http; do
    read -r r _ p < <(run_wrk 64 "${!name}/1k.bin")
    if awk -v a="$r" -v b="${rate[$name]}" 'BEGIN { exit !(a > b) }'; then
      rate[$name]=$r
      p99[$name]=$p
    fi
    s=$(run_download "${!name}/256m.bin")
    [ "${speed[$name]:-0}" -ge "$s" ] || speed[$name]=$s
  done
done

printf '%-34s %12s %12s %8s %12s\n' "" nginx-https nubrik-https ratio nubrik-http
printf '%-34s %12s %12s %8s %12s\n' "1 KiB, 64 connections (req/s)" "${rate[nginx_https]}" \
  "${rate[ours_https]}" "$(ratio "${rate[ours_https]}" "${rate[nginx_https]}")" "${rate[ours_http]}"
printf '%-34s %12s %12s %8s %12s\n' "  p99 latency (ms)" "${p99[nginx_https]}" "${p99[ours_https]}" "" \
  "${p99[ours_http]}"
printf '%-34s %12s %12s %8s %12s\n' "256 MiB download (MB/s)" "${speed[nginx_https]}" \
  "${speed[ours_https]}" "$(ratio "${speed[ours_https]}" "${speed[nginx_https]}")" "${speed[ours_http]}"
