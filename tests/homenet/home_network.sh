# A home network in network namespaces of its own, for the port-mapping tests.
# Source it. Nothing here leaves the namespaces: the "internet" is a range
# that only exists between the router and the internet host.
#
#   home      192.168.77.2/24  default route through the router; 239/8 for SSDP
#   router    lan 192.168.77.1/24, wan $HOMENET_WAN_PREFIX.1/24; nftables NAT;
#             Debian's miniupnpd, started with a configuration of its own,
#             or a scripted NAT-PMP responder (start_scripted_router)
#   internet  wan $HOMENET_WAN_PREFIX.2/24, runs nubrik-echo
#
# miniupnpd refuses a WAN address in a private, shared, reserved or
# documentation range, so the ordinary "internet" uses a range that looks
# public; a private one (HOMENET_WAN_PREFIX=10.77.0) makes the router sit
# behind a second NAT.

HOMENET_ID=${HOMENET_ID:-nbpm$$}
HOME_NS=$HOMENET_ID-home
ROUTER_NS=$HOMENET_ID-router
NET_NS=$HOMENET_ID-net
HOME_ADDRESS=192.168.77.2
ROUTER_LAN_ADDRESS=192.168.77.1
HOMENET_WAN_PREFIX=${HOMENET_WAN_PREFIX:-11.7.0}
ROUTER_WAN_ADDRESS=$HOMENET_WAN_PREFIX.1
NET_ADDRESS=$HOMENET_WAN_PREFIX.2
HOMENET_DIR=""
ROUTER_PID=""
# The router's UPnP description, once its daemon listens: `upnpc -u` with it
# skips the discovery wait.
ROUTER_DESCRIPTION=${ROUTER_DESCRIPTION:-}

in_home() { ip netns exec "$HOME_NS" "$@"; }
in_router() { ip netns exec "$ROUTER_NS" "$@"; }
in_net() { ip netns exec "$NET_NS" "$@"; }

# Whether this machine lets us make namespaces (root and iproute2).
homenet_possible() {
  [ "$(id -u)" = 0 ] && command -v ip >/dev/null && command -v nft >/dev/null &&
    [ -x /usr/sbin/miniupnpd ] && ip netns add "$HOMENET_ID-probe" 2>/dev/null &&
    ip netns del "$HOMENET_ID-probe"
}

# homenet_up FOLDER: makes the three namespaces and the router's NAT; the
# router's daemon is started separately (start_router).
homenet_up() {
  HOMENET_DIR=$1
  mkdir -p "$HOMENET_DIR"
  local ns
  for ns in "$HOME_NS" "$ROUTER_NS" "$NET_NS"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
  done
  ip -n "$ROUTER_NS" link add lan0 type veth peer name eth0 netns "$HOME_NS"
  ip -n "$ROUTER_NS" link add wan0 type veth peer name eth0 netns "$NET_NS"
  ip -n "$HOME_NS" addr add "$HOME_ADDRESS/24" dev eth0
  ip -n "$HOME_NS" link set eth0 up
  ip -n "$HOME_NS" route add default via "$ROUTER_LAN_ADDRESS"
  ip -n "$HOME_NS" route add 239.0.0.0/8 dev eth0
  ip -n "$ROUTER_NS" addr add "$ROUTER_LAN_ADDRESS/24" dev lan0
  ip -n "$ROUTER_NS" addr add "$ROUTER_WAN_ADDRESS/24" dev wan0
  ip -n "$ROUTER_NS" link set lan0 up
  ip -n "$ROUTER_NS" link set wan0 up
  ip -n "$NET_NS" addr add "$NET_ADDRESS/24" dev eth0
  ip -n "$NET_NS" link set eth0 up
  in_router sysctl -qw net.ipv4.ip_forward=1
  # miniupnpd fills the chains named miniupnpd, prerouting_miniupnpd and
  # postrouting_miniupnpd of table inet filter; they must exist and be
  # reached from forward, prerouting and postrouting, or every mapping fails.
  in_router nft -f - <<NFT
table inet filter {
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "lan0" oifname "wan0" accept
    jump miniupnpd
  }
  chain miniupnpd {
  }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    jump prerouting_miniupnpd
  }
  chain prerouting_miniupnpd {
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    jump postrouting_miniupnpd
    oifname "wan0" masquerade
  }
  chain postrouting_miniupnpd {
  }
}
NFT
}

# start_router [upnp|natpmp|both] [CONTROL-PORT]: starts miniupnpd in the
# router, in the foreground with its log in $HOMENET_DIR/miniupnpd.log. Its
# UPnP control (HTTP) port is CONTROL-PORT, else one it chooses at random.
# ROUTER_ALLOW, when set, holds the permission lines in place of the one that
# allows every port from 1024 (a router that forwards only a set of ports:
# "allow 8208-8223 192.168.77.0/24 1-65535", one a line); everything else
# stays denied. ROUTER_IGD=1 makes it describe itself as an IGDv1 (no
# AddAnyPortMapping); else it is an IGDv2.
start_router() {
  local upnp=yes natpmp=yes
  case ${1:-both} in
    upnp) natpmp=no ;;
    natpmp) upnp=no ;;
  esac
  cat >"$HOMENET_DIR/miniupnpd.conf" <<CONF
ext_ifname=wan0
listening_ip=lan0
http_port=${2:-0}
enable_upnp=$upnp
enable_natpmp=$natpmp
secure_mode=yes
system_uptime=yes
notify_interval=60
clean_ruleset_interval=0
uuid=3f1c2b4a-8d7e-4c21-9a55-6b0e2f4d1a77
force_igd_desc_v1=$([ "${ROUTER_IGD:-2}" = 1 ] && echo yes || echo no)
${ROUTER_EXTRA_CONF:-}
${ROUTER_ALLOW:-allow 1024-65535 192.168.77.0/24 1024-65535}
deny 0-65535 0.0.0.0/0 0-65535
CONF
  # Emptied before the start, whose own redirection may come after the
  # first look: a stopped router's lines would give its old port.
  : >"$HOMENET_DIR/miniupnpd.log"
  ip netns exec "$ROUTER_NS" /usr/sbin/miniupnpd -d -f "$HOMENET_DIR/miniupnpd.conf" \
    -P "$HOMENET_DIR/miniupnpd.pid" >"$HOMENET_DIR/miniupnpd.log" 2>&1 &
  ROUTER_PID=$!
  local _ pattern='Listening for NAT-PMP'
  [ "$upnp" = no ] || pattern='HTTP listening on port'
  for _ in $(seq 100); do
    if grep -q "$pattern" "$HOMENET_DIR/miniupnpd.log" 2>/dev/null; then
      local port
      port=$(sed -n 's/.*HTTP listening on port \([0-9]*\).*/\1/p' "$HOMENET_DIR/miniupnpd.log")
      ROUTER_DESCRIPTION=${port:+http://$ROUTER_LAN_ADDRESS:$port/rootDesc.xml}
      return 0
    fi
    sleep 0.05
  done
  return 1
}

# start_scripted_router late|no-public-address: in place of miniupnpd, a
# scripted NAT-PMP responder (nat_pmp_responder.py) that answers as some
# routers do and miniupnpd never does; it logs each request it gets to
# $HOMENET_DIR/nat_pmp_requests.
start_scripted_router() {
  : >"$HOMENET_DIR/nat_pmp_requests"
  : >"$HOMENET_DIR/responder.log"
  ip netns exec "$ROUTER_NS" python3 "$(dirname "${BASH_SOURCE[0]}")/nat_pmp_responder.py" "$1" \
    "$ROUTER_LAN_ADDRESS" "$ROUTER_WAN_ADDRESS" "$HOMENET_DIR/nat_pmp_requests" \
    >"$HOMENET_DIR/responder.log" 2>&1 &
  ROUTER_PID=$!
  ROUTER_DESCRIPTION=""
  local _
  for _ in $(seq 100); do
    grep -q listening "$HOMENET_DIR/responder.log" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

stop_router() {
  [ -n "$ROUTER_PID" ] || return 0
  kill "$ROUTER_PID" 2>/dev/null
  wait "$ROUTER_PID" 2>/dev/null
  ROUTER_PID=""
}

# forget_mappings: every forwarding rule of the router is gone, as after a
# restart, while its daemon goes on answering where it did (miniupnpd reads
# its mappings back from these chains).
forget_mappings() {
  local chain
  for chain in miniupnpd prerouting_miniupnpd postrouting_miniupnpd; do
    in_router nft flush chain inet filter "$chain"
  done
}

# reboot_router CONTROL-PORT [upnp|natpmp|both]: the router restarts as
# after a power cut: its daemon stops, every forwarding rule is gone, and it
# comes back with its control port CONTROL-PORT.
reboot_router() {
  stop_router
  forget_mappings
  start_router "${2:-both}" "$1"
}

# homenet_ipv6_up: after homenet_up, every link gets global IPv6 addresses
# (the documentation range), and the router forwards IPv6 without address
# translation; homenet_up's forward chain drops new inbound flows but what
# miniupnpd lets in through its chain miniupnpd (pinholes, with
# ROUTER_EXTRA_CONF=$HOMENET_IPV6_CONF for start_router).
#   home      2001:db8:77::2/64, default route through the router
#   router    lan 2001:db8:77::1/64, wan 2001:db8:ff::1/64
#   internet  2001:db8:ff::2/64, the home's prefix routed through the router
HOME_ADDRESS6=2001:db8:77::2
ROUTER_LAN_ADDRESS6=2001:db8:77::1
ROUTER_WAN_ADDRESS6=2001:db8:ff::1
NET_ADDRESS6=2001:db8:ff::2
# miniupnpd's IPv6 side; with ipv6_listening_ip left unset, its SSDP listens
# on [::]:1900 and answers discovery over IPv6.
HOMENET_IPV6_CONF=$'ext_ifname6=wan0\nipv6_disable=no'
homenet_ipv6_up() {
  # nodad: usable at once, not tentative for a second.
  ip -n "$HOME_NS" addr add "$HOME_ADDRESS6/64" dev eth0 nodad
  ip -n "$ROUTER_NS" addr add "$ROUTER_LAN_ADDRESS6/64" dev lan0 nodad
  ip -n "$ROUTER_NS" addr add "$ROUTER_WAN_ADDRESS6/64" dev wan0 nodad
  ip -n "$NET_NS" addr add "$NET_ADDRESS6/64" dev eth0 nodad
  in_router sysctl -qw net.ipv6.conf.all.forwarding=1
  ip -n "$HOME_NS" -6 route add default via "$ROUTER_LAN_ADDRESS6"
  ip -n "$NET_NS" -6 route add 2001:db8:77::/64 via "$ROUTER_WAN_ADDRESS6"
  # homenet_up's masquerade is for IPv4: IPv6 leaves with the home's own
  # address.
  in_router nft insert rule inet filter postrouting meta nfproto ipv6 oifname "wan0" accept
}

homenet_down() {
  stop_router
  local ns
  for ns in "$HOME_NS" "$ROUTER_NS" "$NET_NS"; do
    # Whatever still runs in a namespace of ours ends with it.
    local pids
    pids=$(ip netns pids "$ns" 2>/dev/null)
    [ -z "$pids" ] || kill $pids 2>/dev/null
    ip netns del "$ns" 2>/dev/null
  done
}
