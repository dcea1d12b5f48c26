# Starting a program on a port that was picked beforehand. A port that the
# system handed out a moment ago is free again, so any connection made on
# this machine meanwhile may get it as its own local port before the program
# binds it (on a busy machine, with other tests talking over loopback, that
# does happen). The program then fails with BIND_ERROR: the console program
# ends, the Windows program shows it in a box. The harnesses start it again
# on another port instead of failing for somebody else's connection, and say
# so in a note. Source it.

BIND_ERROR="Could not bind socket. Address and port are already in use."

# quiet_port: prints a port on which nothing listens now and which no
# connection of this machine can be handed meanwhile: it lies outside
# ip_local_port_range, where the system picks the local ports of
# connections (and of listeners on port 0). Only another program that picks
# a port the same way can still take it first.
quiet_port() {
  local low=32768 high=60999 first last candidate
  read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  if [ "$low" -gt 2048 ]; then
    first=$((low > 21024 ? low - 20000 : 1025)) last=$((low - 1))
  elif [ "$high" -lt 63535 ]; then
    first=$((high + 1)) last=65535
  else
    first=1025 last=65535
  fi
  while :; do
    candidate=$((first + (RANDOM * 32768 + RANDOM) % (last - first + 1)))
    (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null || break
  done
  echo "$candidate"
}

# serve_or_move READY LOST MOVE [SECONDS]: waits up to SECONDS (20) for the
# shell condition READY (the program serves). The command LOST tells
# meanwhile what became of the program: status 0 when it did not get its
# port, 1 while it goes on, 2 when it ended for another reason (no use
# waiting). On 0 the command MOVE starts it again on another port and the
# wait begins anew, for at most three starts in all. Fails when READY never
# held.
serve_or_move() {
  local ready=$1 lost=$2 move=$3 seconds=${4:-20} start deadline state
  for start in 1 2 3; do
    deadline=$((SECONDS + seconds))
    until eval "$ready"; do
      state=0
      eval "$lost" || state=$?
      case $state in
        0)
          [ "$start" -lt 3 ] || return 1
          eval "$move" || return 1
          continue 2
          ;;
        2) return 1 ;;
      esac
      [ $SECONDS -lt $deadline ] || return 1
      sleep 0.05
    done
    return 0
  done
  return 1
}

# move_port OLD NEW FILE...: each settings file's "Port=OLD" line becomes
# "Port=NEW" (a CR before the line end stays); a missing file is left alone.
move_port() {
  local old=$1 new=$2 file
  shift 2
  for file; do
    [ ! -f "$file" ] || sed -i "s/^Port=$old\(\r\?\)\$/Port=$new\1/" "$file"
  done
}
