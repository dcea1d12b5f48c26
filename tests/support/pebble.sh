# Debian's ACME test server pebble, for the tests that order certificates
# from a real CA. A throwaway CA of the test's own (DIR/ca.pem, which the
# client under test trusts through SSL_CERT_FILE) signs pebble's listener
# certificate; pebble checks the answers on ports 80 and 443, without the
# sleeps before its checks, the nonces that it refuses at random and the
# authorizations that it would reuse from an earlier order: every order is
# checked anew, and a test's outcome does not depend on luck.
#
# pebble_start NS DIR LISTEN MANAGEMENT SAN
#   starts pebble in the network namespace NS, its API at LISTEN
#   (address:port) and its management interface (which serves the root that
#   signs the issued certificates at /roots/0) at MANAGEMENT; its listener
#   certificate names SAN (openssl's subjectAltName form, "IP:11.7.0.2").
#   Sets PEBBLE_PID, which the caller stops; the log is DIR/pebble.log.
#   Fails when pebble does not listen within 15 s.
# pebble_orders DIR: how many orders pebble has taken.
# served_certificate HOST PORT FIELD...: a field of the certificate that a
#   new TLS connection from the internet host (in_net, home_network.sh) to
#   HOST:PORT gets, as `openssl x509 -noout FIELD...` prints it
#   (-serial, -ext subjectAltName).

pebble_start() {
  local ns=$1 dir=$2 listen=$3 management=$4 san=$5
  mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=Nubrik test listener CA" -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=pebble" \
      -keyout "$dir/pebble.key" -out "$dir/pebble.csr" 2>/dev/null &&
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$san" >"$dir/pebble.ext" &&
    openssl x509 -req -in "$dir/pebble.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
      -CAcreateserial -days 2 -extfile "$dir/pebble.ext" -out "$dir/pebble.pem" 2>/dev/null ||
    return 1
  cat >"$dir/pebble.json" <<JSON
{
  "pebble": {
    "listenAddress": "$listen",
    "managementListenAddress": "$management",
    "certificate": "$dir/pebble.pem",
    "privateKey": "$dir/pebble.key",
    "httpPort": 80,
    "tlsPort": 443,
    "ocspResponderURL": "",
    "externalAccountBindingRequired": false
  }
}
JSON
  # Emptied before the start: an earlier pebble's lines in the same folder
  # would pass for this one's.
  : >"$dir/pebble.log"
  # pebble itself is the background process (ip netns exec and env exec
  # it), so that PEBBLE_PID stops it.
  ip netns exec "$ns" env PEBBLE_VA_NOSLEEP=1 PEBBLE_WFE_NONCEREJECT=0 PEBBLE_AUTHZREUSE=0 \
    /usr/bin/pebble -config "$dir/pebble.json" >"$dir/pebble.log" 2>&1 &
  PEBBLE_PID=$!
  local _
  for _ in $(seq 150); do
    grep -q 'Listening on' "$dir/pebble.log" && return 0
    kill -0 "$PEBBLE_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

pebble_orders() { grep -c 'POST /order-plz' "$1/pebble.log"; }

served_certificate() {
  local host=$1 port=$2
  shift 2
  in_net openssl s_client -connect "$host:$port" -servername x </dev/null 2>/dev/null |
    openssl x509 -noout "$@" 2>/dev/null
}
