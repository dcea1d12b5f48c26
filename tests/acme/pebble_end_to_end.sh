#!/usr/bin/env bash
# The ACME client against a real ACME server (Debian's pebble) in a network
# namespace of its own: certificates for an IPv4 address through http-01
# and for an IPv6 address through tls-alpn-01, each checked against the
# server's root; and an order whose answer is never served, which must end
# with the server's reason. The namespace's addresses exist only inside it.
# Needs root; without it the test skips with a line that says so.
#
# usage: pebble_end_to_end.sh PATH-TO-acme_order_tool
set -uo pipefail

TOOL=$(realpath "$1")
NS=nbacme$$
ADDRESS4=192.0.2.10
ADDRESS6=2001:db8:ac::10

if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null || ! command -v pebble >/dev/null ||
  ! command -v openssl >/dev/null || ! ip netns add "$NS" 2>/dev/null; then
  echo "skipped: the ACME end-to-end test needs root, iproute2's ip netns, pebble and openssl"
  exit 0
fi

ROOT=$(mktemp -d)
PEBBLE_PID=""
cleanup() {
  if [ -n "$PEBBLE_PID" ]; then
    kill "$PEBBLE_PID" 2>/dev/null
    wait "$PEBBLE_PID" 2>/dev/null
  fi
  ip netns del "$NS" 2>/dev/null
  rm -rf "$ROOT"
}
trap cleanup EXIT

FAILED=0
fail() {
  echo "FAIL: $*"
  FAILED=1
}
in_ns() { ip netns exec "$NS" "$@"; }
source "$(dirname "$0")/../support/pebble.sh"

# The addresses that the certificates name, on the namespace's loopback:
# the server reaches the answers there as it would over a network.
in_ns ip link set lo up
in_ns ip addr add "$ADDRESS4/32" dev lo
in_ns ip addr add "$ADDRESS6/128" dev lo nodad

# The server's own certificate is from a CA of the test's own, which the
# client trusts through SSL_CERT_FILE.
pebble_start "$NS" "$ROOT" 0.0.0.0:14000 127.0.0.1:15000 DNS:localhost,IP:127.0.0.1 ||
  fail "pebble did not start: $(tail -5 "$ROOT/pebble.log")"

export SSL_CERT_FILE="$ROOT/ca.pem"
# The root that signs this run's certificates, fetched with the client's
# own transport (and so its certificate check).
in_ns "$TOOL" --get https://127.0.0.1:15000/roots/0 --out "$ROOT/root.pem" ||
  fail "the root could not be fetched: $(tail -5 "$ROOT/pebble.log")"

# The client checks the server: not trusted without the test's CA, and not
# at an address that its certificate does not name.
if SSL_CERT_FILE=/dev/null in_ns "$TOOL" --get https://127.0.0.1:14000/dir --out "$ROOT/x" \
  2>"$ROOT/untrusted.err"; then
  fail "a server from an unknown CA was trusted"
fi
grep -q "not trusted" "$ROOT/untrusted.err" || fail "untrusted: $(cat "$ROOT/untrusted.err")"
if in_ns "$TOOL" --get "https://$ADDRESS4:14000/dir" --out "$ROOT/x" 2>"$ROOT/other.err"; then
  fail "a certificate for 127.0.0.1 was taken for $ADDRESS4"
fi
grep -q "not trusted" "$ROOT/other.err" || fail "other address: $(cat "$ROOT/other.err")"

# order NAME DIRECTORY-HOST ADDRESS CHALLENGE [OPTION VALUE]
order() {
  local name=$1 host=$2 address=$3 challenge=$4
  shift 4
  mkdir -p "$ROOT/$name"
  in_ns "$TOOL" --directory "https://$host:14000/dir" --ip "$address" --challenge "$challenge" \
    --out "$ROOT/$name" "$@" >"$ROOT/$name/out" 2>&1
}

# check NAME ADDRESS-AS-OPENSSL-PRINTS-IT
check_issued() {
  local name=$1 shown=$2 dir="$ROOT/$1"
  grep -q '^issued by Pebble Intermediate CA' "$dir/out" || fail "$name: $(cat "$dir/out")"
  # The leaf first, then what leads to the root.
  awk -v dir="$dir" '/BEGIN CERTIFICATE/ { n++ } { print > (dir "/part" n ".pem") }' \
    "$dir/chain.pem"
  cat "$dir"/part[2-9].pem >"$dir/intermediates.pem" 2>/dev/null
  openssl verify -CAfile "$ROOT/root.pem" -untrusted "$dir/intermediates.pem" "$dir/part1.pem" \
    >/dev/null 2>&1 || fail "$name: the chain does not lead to the server's root"
  openssl x509 -in "$dir/part1.pem" -noout -ext subjectAltName | grep -q "IP Address:$shown" ||
    fail "$name: the certificate does not name $shown"
  # The key that came with it is the certificate's.
  [ "$(openssl x509 -in "$dir/part1.pem" -noout -pubkey)" = \
    "$(openssl pkey -in "$dir/key.pem" -pubout)" ] || fail "$name: the key is not the certificate's"
  grep -q '^withdrawn ' "$dir/out" || fail "$name: the answer was not withdrawn"
}

# The end asked for in the order is the certificate's end.
NOT_AFTER=$(($(date +%s) / 60 * 60 + 3 * 3600))
if order http 127.0.0.1 "$ADDRESS4" http-01 --not-after "$NOT_AFTER"; then
  check_issued http "$ADDRESS4"
  ends=$(date -d "$(openssl x509 -in "$ROOT/http/part1.pem" -noout -enddate | cut -d= -f2)" +%s)
  [ "$ends" = "$NOT_AFTER" ] || fail "http-01: the certificate ends at $ends, not $NOT_AFTER"
else
  fail "http-01: $(cat "$ROOT/http/out")"
fi

if order alpn localhost "$ADDRESS6" tls-alpn-01; then
  check_issued alpn "2001:DB8:AC:0:0:0:0:10"
else
  fail "tls-alpn-01: $(cat "$ROOT/alpn/out")"
fi

# Published but never served: the server's own reason comes back.
if order silent 127.0.0.1 "$ADDRESS4" none; then
  fail "an unanswered challenge gave a certificate"
else
  grep -q '^failed: challenge failed: .\+' "$ROOT/silent/out" ||
    fail "unanswered: $(cat "$ROOT/silent/out")"
  grep -q '^withdrawn ' "$ROOT/silent/out" || fail "unanswered: the answer was not withdrawn"
fi

if [ "$FAILED" = 0 ]; then
  echo "passed: http-01 for $ADDRESS4, tls-alpn-01 for $ADDRESS6, the asked end kept, an unanswered challenge refused, the server checked by CA and address"
else
  echo "--- pebble's log"
  tail -30 "$ROOT/pebble.log"
fi
exit "$FAILED"
