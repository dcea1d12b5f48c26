#!/usr/bin/env bash
# Headless Chromium opens the index page of a running server and follows every
# link; each download must be byte-identical to the published file. Then the
# same behind a secret, where the page and every link live under "/TOKEN/".
# Usage: run.sh SERVE_FIXTURE
set -euo pipefail
fixture="$1"
here="$(cd "$(dirname "$0")" && pwd)"

if [ ! -d "$here/node_modules/playwright-core" ]; then
  (cd "$here" && npm install --no-audit --no-fund --silent)
fi

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

base="$work/base"
mkdir -p "$base/sub" "$work/other"
printf 'plain\n' >"$base/a b.txt"
printf 'hash\n' >"$base/hash#1.txt"
printf 'question\n' >"$base/q?x.txt"
printf 'percent\n' >"$base/%41.txt"
printf 'entity\n' >"$base/&lt;.txt"
printf 'ampersand\n' >"$base/R&D.txt"
printf 'angle\n' >"$base/<tag>.txt"
printf 'quote\n' >"$base/say\"hi\".txt"
printf 'japanese\n' >"$base/資料.txt"
printf 'colon\n' >"$base/c:olon.txt"
printf 'below\n' >"$base/sub/b.txt"
printf 'outside\n' >"$work/other/c.txt"
head -c 3000000 /dev/urandom >"$base/binary.bin"

# The first path fixes the base folder; the last lies outside it ("../" key).
# The fixture serves until its standard input closes: hold a FIFO open.
# Usage: follow_links [--secret TOKEN] URL-PATH
follow_links() {
  local path="${*: -1}"
  rm -f "$work/stdin" "$work/port"
  mkfifo "$work/stdin"
  LC_ALL=C.UTF-8 "$fixture" "${@:1:$#-1}" "$base/a b.txt" "$base/hash#1.txt" "$base/q?x.txt" \
    "$base/%41.txt" "$base/&lt;.txt" "$base/R&D.txt" "$base/<tag>.txt" "$base/say\"hi\".txt" \
    "$base/資料.txt" "$base/c:olon.txt" "$base/sub" "$base/binary.bin" "$work/other/c.txt" \
    <"$work/stdin" >"$work/port" 2>"$work/log" &
  server_pid=$!
  exec 3>"$work/stdin"
  for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    sleep 0.1
  done
  local port
  port="$(head -n 1 "$work/port")"
  [ -n "$port" ] || { echo "the fixture server did not start" >&2; exit 1; }
  node "$here/follow_index_links.mjs" "http://127.0.0.1:$port$path" "$base" 13
  exec 3>&-
  wait "$server_pid"
  server_pid=""
}

follow_links /
echo "--- behind a secret"
follow_links --secret AAECAwQFBgcICQoLDA0ODw /AAECAwQFBgcICQoLDA0ODw/
