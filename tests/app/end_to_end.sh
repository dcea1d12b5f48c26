#!/usr/bin/env bash
# End-to-end tests of the built program: each case runs a copy of `nubrik`
# in a folder of its own (the settings file lives beside the executable),
# with its own XDG_RUNTIME_DIR (the single-instance lock), an address-echo
# service on loopback and a port on which nothing listens.
#
# usage: end_to_end.sh PATH-TO-nubrik PATH-TO-nubrik-echo
set -uo pipefail

# Every copy started here runs on this machine's own network: none may reach
# its router, whoever runs this script.
export NUBRIK_NO_ROUTER=1

NUBRIK_BUILT=$(realpath "$1")
ECHO_BUILT=$(realpath "$2")
source "$(dirname "$0")/../../scripts/lib/echo.sh"
source "$(dirname "$0")/../../scripts/lib/ports.sh"

source "$(dirname "$0")/../support/cases.sh" nubrik-e2e
cleanup() {
  stop_started
  rm -rf "$ROOT"
}
trap cleanup EXIT

# A port on which nothing listens (ports.sh).
free_port() { quiet_port; }

# Ends `pid` with `signal`; sets STATUS to its exit status (124 when it did
# not end within 5 s).
stop() {
  local pid=$1 signal=${2:-TERM}
  kill -"$signal" "$pid" 2>/dev/null
  local deadline=$((SECONDS + 5))
  while kill -0 "$pid" 2>/dev/null; do
    if [ $SECONDS -ge $deadline ]; then
      kill -KILL "$pid"
      wait "$pid" 2>/dev/null
      STATUS=124
      return
    fi
    sleep 0.02
  done
  wait "$pid"
  STATUS=$?
}
# Waits for `pid` to end by itself; sets STATUS.
stop_when_done() {
  if wait_for "! kill -0 $1 2>/dev/null" 15; then
    wait "$1"
    STATUS=$?
  else
    stop "$1" KILL
  fi
}

# Every settings file written here turns port mapping off: these copies run
# on this machine's own network, where the router is a real one. (A copy
# that would map anyway is stopped by NUBRIK_NO_ROUTER, which the test
# harness sets; see the case harness_forbids_the_real_router.)
write_ini() {  # write_ini PORT GETIPURL [SubFolder] [MakeIndex] [extra lines]
  printf '[Server]\nGetIPURL=%s\nPort=%s\nSubFolder=%s\nMakeIndex=%s\nPortMapping=0\n%s' \
    "$2" "$1" "${3:-0}" "${4:-0}" "${5:-}" >"$CASE/nubrik.ini"
}

# The last start of a case, so that a copy which finds its port taken can
# be started again on another (ports.sh): the command (a start_ function and
# its arguments), the variables it was started with, its settings file and
# where its standard error goes. STARTED_PID is the process it started. A
# start with KEEP_PORT set is never moved: it takes back the port that the
# copy before it held, which the program must manage at once.
remember_start() {  # remember_start STANDARD-ERROR SETTINGS COMMAND...
  LAUNCH_ERR=$1 LAUNCH_SETTINGS=$2
  shift 2
  LAUNCH=("$@")
  LAUNCH_CASE=$CASE LAUNCH_IN=${START_IN:-} LAUNCH_WITH=${START_WITH:-} LAUNCH_RUN_IN=${RUN_IN:-}
  LAUNCH_KEEP=${KEEP_PORT:-}
}

# Starts nubrik with `args` in the case folder (START_IN: another current
# folder; START_WITH: a command that runs it, such as prlimit); sets
# NUBRIK_PID.
start_nubrik() {
  remember_start "$CASE/err" "$CASE/nubrik.ini" start_nubrik "$@"
  : >"$CASE/out"
  # shellcheck disable=SC2086
  (cd "${START_IN:-$CASE}" && exec ${START_WITH:-} "$CASE/nubrik" "$@" >"$CASE/out" 2>"$CASE/err") &
  NUBRIK_PID=$!
  STARTED_PID=$NUBRIK_PID
  PIDS+=("$NUBRIK_PID")
}

# The port that the last start listens on: its last --port, else the
# settings file's.
launch_port() {
  local port="" i
  for ((i = 1; i < ${#LAUNCH[@]}; i++)); do
    case ${LAUNCH[i]} in
      --) break ;;
      -p | --port) port=${LAUNCH[i + 1]:-} ;;
      --port=*) port=${LAUNCH[i]#--port=} ;;
      -p?*) port=${LAUNCH[i]#-p} ;;
    esac
  done
  [ -n "$port" ] || port=$(sed -n 's/^Port=\([0-9]*\)\r\?$/\1/p' "$LAUNCH_SETTINGS" | tail -n 1)
  echo "$port"
}

# Whether the last start lost its port: 0 when it ended on the bind error,
# 1 while it runs, 2 when it ended otherwise (or must keep its port, or was
# started by an earlier case).
launch_lost() {
  ! kill -0 "$STARTED_PID" 2>/dev/null || return 1
  [ "${LAUNCH_CASE:-}" = "$CASE" ] && [ -z "$LAUNCH_KEEP" ] &&
    grep -qF "$BIND_ERROR" "$LAUNCH_ERR" || return 2
}

# Starts the last start again on a port picked now: its port argument, the
# settings file (and the copy ini.before that a case compares it with) and
# PORT or RUN_PORT, whichever named the lost port, all take the new one.
# Each move is noted in the case folder's `moves` as "OLD -> NEW".
start_again_elsewhere() {
  local old new i var
  old=$(launch_port)
  new=$(free_port) || return 1
  for i in "${!LAUNCH[@]}"; do
    case ${LAUNCH[i]} in
      "--port=$old") LAUNCH[i]=--port=$new ;;
      "-p$old") LAUNCH[i]=-p$new ;;
      "$old") [[ $i -gt 0 && ${LAUNCH[i - 1]} =~ ^(-p|--port)$ ]] && LAUNCH[i]=$new ;;
    esac
  done
  move_port "$old" "$new" "$LAUNCH_SETTINGS" "$CASE/ini.before"
  for var in PORT RUN_PORT; do
    [ "${!var:-}" != "$old" ] || printf -v "$var" %s "$new"
  done
  echo "$old -> $new" >>"$CASE/moves"
  echo "note [$current]: port $old was taken before the program bound it; started again on port $new"
  START_IN=$LAUNCH_IN START_WITH=$LAUNCH_WITH RUN_IN=$LAUNCH_RUN_IN "${LAUNCH[@]}"
}

# Waits up to SECONDS (20) for the shell condition READY, which should read
# the port from PORT or RUN_PORT when it runs, as a move changes them.
wait_serving() {  # wait_serving READY [SECONDS]
  serve_or_move "$1" launch_lost start_again_elsewhere "${2:-20}"
}

# Sets WHY to what became of the last start, for a failure message: whether
# it runs or how it ended, and its own standard error.
explain_start() {
  local state=running
  if ! kill -0 "$STARTED_PID" 2>/dev/null; then
    wait "$STARTED_PID" 2>/dev/null
    state="ended with status $?"
  fi
  WHY="the program $state; its standard error: '$(tail -c 600 "$LAUNCH_ERR" 2>/dev/null | tr -d '\r')'"
}

# The file list and what follows it: the output after the title and the
# start-up's lines about the links ("ポート転送: ", "到達確認: ").
listing() { sed 1d "$CASE/out" | grep -vE '^(ポート転送|到達確認): '; }
# Rows FIRST to LAST of the file list (1-based), or the one row FIRST.
rows() { listing | sed -n "$1,${2:-$1}p"; }

# Waits until the file list has been printed (the server is then listening).
# The list may wait up to 5 s for the check from outside, and a machine busy
# with the other tests may take as long again to start.
# A copy that finds its port taken is started again on another.
wait_listed() {  # wait_listed COUNT
  wait_serving "[ \$(listing | wc -l) -ge $1 ]" && return
  explain_start
  fail "the list of $1 files did not appear: $WHY"
}

url_of_row() { rows "$1" | awk '{print $NF}'; }
# The requests of the log. The check from outside's own probe is never among
# them: the "到達確認: " line tells of it.
request_lines() { grep '^IP: ' "$CASE/out"; }

RUN_SCRIPT=$(realpath "$(dirname "$0")/../../scripts/run.sh")
# A build folder in the case folder for scripts/run.sh (NUBRIK_BUILD_DIR).
make_build_dir() {
  mkdir -p "$CASE/build/app" "$CASE/build/tools/echo"
  cp "$NUBRIK_BUILT" "$CASE/build/app/nubrik"
  cp "$ECHO_BUILT" "$CASE/build/tools/echo/nubrik-echo"
}
# Starts scripts/run.sh on that build with `args` (through the command in
# RUN_IN, if any); sets SCRIPT_PID.
start_run_script() {
  remember_start "$CASE/err" "$CASE/build/app/nubrik.ini" start_run_script "$@"
  : >"$CASE/out"
  # shellcheck disable=SC2086
  (exec ${RUN_IN:-} env NUBRIK_BUILD_DIR="$CASE/build" bash "$RUN_SCRIPT" "$@" \
    >"$CASE/out" 2>"$CASE/err") &
  SCRIPT_PID=$!
  STARTED_PID=$SCRIPT_PID
  PIDS+=("$SCRIPT_PID")
}
# Ends the nubrik that the script started, as Ctrl+C would; sets STATUS to
# the script's exit status.
stop_program_of_script() {
  local program
  program=$(pgrep -P "$SCRIPT_PID" -x nubrik || true)
  if [ -z "$program" ]; then
    stop "$SCRIPT_PID" KILL
    return
  fi
  kill -INT "$program"
  stop_when_done "$SCRIPT_PID"
}

nothing_listens() { ! curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$1/"; }

# --- the address-echo service for every case
start_echo "$ECHO_BUILT" "$ROOT/echo.out"
started=$?
PIDS+=("$echo_pid")
[ "$started" -eq 0 ] || { echo "nubrik-echo did not start" >&2; exit 1; }
ECHO_PORT=$echo_port
ECHO_URL="http://127.0.0.1:$ECHO_PORT/ip.php"
DEAD_URL="http://127.0.0.1:$(free_port)/ip.php"

# ---------------------------------------------------------------------------
begin downloads_and_log
PORT=$(free_port)
write_ini "$PORT" "$ECHO_URL"
mkdir -p "$CASE/data/base/sub" "$CASE/data/other"
head -c 300000 /dev/urandom >"$CASE/data/base/random.bin"
printf 'blank\r\n' >"$CASE/data/base/sub/a b.txt"
printf 'hash' >"$CASE/data/base/sub/x#1?.txt"
printf 'percent' >"$CASE/data/base/100%41.txt"
printf '日本語' >"$CASE/data/base/写真.txt"
printf 'outside' >"$CASE/data/other/c.txt"
: >"$CASE/data/base/empty.txt"
files=(base/random.bin "base/sub/a b.txt" "base/sub/x#1?.txt" "base/100%41.txt" base/写真.txt other/c.txt base/empty.txt)
args=()
for f in "${files[@]}"; do args+=("$CASE/data/$f"); done
start_nubrik "${args[@]}"
wait_listed ${#files[@]}
check "title first" [ "$(sed -n 1p "$CASE/out")" = "Nubrik Version 1.0" ]
# The echo on loopback connects back to 127.0.0.1, where the program answers.
check "the check from outside next: '$(sed -n 2p "$CASE/out")'" \
  [ "$(sed -n 2p "$CASE/out")" = "到達確認: OK 127.0.0.1:$PORT 外からこのプログラムに届きます" ]
expected_rows=("./random.bin http://127.0.0.1:$PORT/random.bin"
  "./sub/a b.txt http://127.0.0.1:$PORT/sub/a%20b.txt"
  "./sub/x#1?.txt http://127.0.0.1:$PORT/sub/x%231%3F.txt"
  "./100%41.txt http://127.0.0.1:$PORT/100%2541.txt"
  "./写真.txt http://127.0.0.1:$PORT/写真.txt"
  "./../other/c.txt http://127.0.0.1:$PORT/..%2Fother/c.txt"
  "./empty.txt http://127.0.0.1:$PORT/empty.txt")
expected_requests=()
for i in "${!files[@]}"; do
  row=$(rows $((i + 1)))
  check "row $i: '$row'" [ "$row" = "${expected_rows[$i]}" ]
  # The printed address, as a user would paste it (curl keeps "..%2F").
  curl -sf -o "$CASE/got" "$(url_of_row $((i + 1)))" || fail "download of ${files[$i]}"
  check "bytes of ${files[$i]}" cmp -s "$CASE/got" "$CASE/data/${files[$i]}"
  key=${expected_rows[$i]%% http*}
  expected_requests+=("IP: 127.0.0.1 Method: GET Request: /${key#./}")
done
curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT/nothing" >"$CASE/code"
check "404 for an unlisted path" [ "$(cat "$CASE/code")" = 404 ]
expected_requests+=("IP: 127.0.0.1 Method: GET Request: /nothing")
# Into a file too, a C1 control's UTF-8 form is escaped: a terminal shows
# the file later.
curl -s -o /dev/null "http://127.0.0.1:$PORT/c1%C2%85%C2%A0"
expected_requests+=("$(printf 'IP: 127.0.0.1 Method: GET Request: /c1%%C2%%85\xC2\xA0')")
# The check's path with a nonce that is not the check's: a stranger, logged
# as every request is.
stranger=/.nubrik-reach/0123456789abcdef0123456789abcdef
check "a stranger's probe is 404" \
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT$stranger")" = 404 ]
expected_requests+=("IP: 127.0.0.1 Method: GET Request: $stranger")
wait_for "[ \$(grep -c '^Disconnect: 127.0.0.1$' '$CASE/out') -ge ${#expected_requests[@]} ]" ||
  fail "a disconnect line is missing"
stop "$NUBRIK_PID"
check "exit status 0 after SIGTERM" [ "$STATUS" = 0 ]
mapfile -t got_requests < <(request_lines)
# The echo's connection back for the check made no line, nor its end.
check "request lines in order, the check's probe not among them: ${got_requests[*]}" \
  [ "${got_requests[*]}" = "${expected_requests[*]}" ]
check "a disconnect line for each request line, none for the probe" \
  [ "$(grep -c '^Disconnect: ' "$CASE/out")" = ${#expected_requests[@]} ]
check "only title, check, list and log lines on stdout" \
  [ "$(grep -cvE '^(IP: |Disconnect: )' "$CASE/out")" = $((2 + ${#files[@]})) ]
check "nothing on stderr" [ ! -s "$CASE/err" ]
check "no window position written" bash -c "! grep -q Status '$CASE/nubrik.ini'"
end

# ---------------------------------------------------------------------------
begin echo_without_the_check
# A service without the check from outside (here nubrik-echo with the check
# turned off, which answers it with 404 as a plain echo does) costs one line,
# and serving goes on as ever.
start_echo "$ECHO_BUILT" "$CASE/plain-echo.out" --max-checks 0
PIDS+=("$echo_pid")
PLAIN_PORT=$echo_port
PORT=$(free_port)
write_ini "$PORT" "http://127.0.0.1:$PLAIN_PORT/ip.php"
printf 'plain' >"$CASE/data/a.txt"
start_nubrik "$CASE/data/a.txt"
wait_listed 1
check "the check could not be made: '$(sed -n 2p "$CASE/out")'" \
  [ "$(sed -n 2p "$CASE/out")" = "到達確認: -- 127.0.0.1:$PLAIN_PORT このサービスは外からの到達確認に対応していません" ]
check "the list follows: '$(sed -n 3p "$CASE/out")'" \
  [ "$(sed -n 3p "$CASE/out")" = "./a.txt http://127.0.0.1:$PORT/a.txt" ]
check "served" [ "$(curl -sf "$(url_of_row 1)")" = plain ]
wait_for "grep -q ' Request: /a.txt$' '$CASE/out'" || fail "the download is not logged"
check "the download is the only request: $(request_lines)" \
  [ "$(request_lines)" = "IP: 127.0.0.1 Method: GET Request: /a.txt" ]
stop "$NUBRIK_PID"
kill "$echo_pid"
end

# ---------------------------------------------------------------------------
begin terminal_output
if command -v script >/dev/null; then
  PORT=$(free_port)
  write_ini "$PORT" "$ECHO_URL"
  printf 'tty' >"$CASE/data/a.txt"
  truncate -s 64M "$CASE/data/slow.bin"
  # `script` gives the program a terminal as its standard output (and its
  # standard error); both go to the typescript.
  start_on_terminal() {
    remember_start "$CASE/typescript" "$CASE/nubrik.ini" start_on_terminal "$@"
    local command="exec '$CASE/nubrik'" arg
    for arg; do command+=" '$arg'"; done
    script -qfec "$command" "$CASE/typescript" >/dev/null 2>&1 </dev/null &
    NUBRIK_PID=$!
    STARTED_PID=$NUBRIK_PID
    PIDS+=("$NUBRIK_PID")
  }
  start_on_terminal "$CASE/data/a.txt" "$CASE/data/slow.bin"
  if ! wait_serving "curl -sf -o /dev/null http://127.0.0.1:\$PORT/a.txt"; then
    explain_start
    fail "not serving on a terminal: $WHY"
  fi
  curl -s -o /dev/null "http://127.0.0.1:$PORT/c1%C2%85%C2%9F%C2%A0"
  wait_for "grep -q 'c1' '$CASE/typescript'" || fail "no log line on the terminal"
  check "C1 controls escaped on a terminal: $(grep c1 "$CASE/typescript")" \
    grep -q "Request: /c1%C2%85%C2%9F$(printf '\xC2\xA0')" "$CASE/typescript"
  # A download under way shows in the status line, which the next log line
  # clears first.
  curl -s -o /dev/null --limit-rate 100k --max-time 20 "http://127.0.0.1:$PORT/slow.bin" &
  slow=$!
  PIDS+=("$slow")
  wait_for "grep -q '転送 1件 .* | slow.bin [0-9]*% .* 127.0.0.1' '$CASE/typescript'" ||
    fail "no status line for the download: $(tail -c 300 "$CASE/typescript" | cat -v)"
  curl -s -o /dev/null "http://127.0.0.1:$PORT/a.txt"
  wait_for "grep -aq \$'\\x1b\\[K\\r\\x1b\\[KIP: 127.0.0.1 Method: GET Request: /a.txt' '$CASE/typescript'" ||
    fail "the status line was not cleared before a log line"
  kill "$slow" 2>/dev/null
  # Ends with the program.
  nubrik_pid=$(pgrep -P "$NUBRIK_PID" -x nubrik || true)
  [ -n "$nubrik_pid" ] && kill -TERM "$nubrik_pid"
  stop_when_done "$NUBRIK_PID"
  check "exit status 0 on a terminal" [ "$STATUS" = 0 ]
fi
end

# ---------------------------------------------------------------------------
begin relative_paths
PORT=$(free_port)
write_ini "$PORT" "$ECHO_URL" 1
mkdir -p "$CASE/data/here/sub" "$CASE/data/there"
printf 'one' >"$CASE/data/here/one.txt"
printf 'two' >"$CASE/data/here/sub/two.txt"
printf 'three' >"$CASE/data/there/three.txt"
START_IN=$CASE/data/here start_nubrik . ../there/three.txt
unset START_IN
wait_listed 3
# "." names the folder itself, so its name starts the keys, as for any
# folder given by its full path.
check "relative rows: $(rows 1 3 | tr '\n' '|')" \
  [ "$(rows 1 3 | cut -d' ' -f1 | tr '\n' '|')" = "./here/one.txt|./here/sub/two.txt|./there/three.txt|" ]
for i in 1 2 3; do
  name=$(rows "$i" | cut -d' ' -f1)
  curl -sf -o "$CASE/got" "$(url_of_row $i)" || fail "download of $name"
  check "bytes of $name" cmp -s "$CASE/got" "$CASE/data/$name"
done
stop "$NUBRIK_PID" INT
check "exit status 0 after SIGINT" [ "$STATUS" = 0 ]
end

# ---------------------------------------------------------------------------
begin linked_base_folder
PORT=$(free_port)
write_ini "$PORT" "$ECHO_URL"
mkdir -p "$CASE/data/real/pub" "$CASE/data/real/other" "$CASE/data/home/other"
ln -s "$CASE/data/real/pub" "$CASE/data/home/link"
printf 'a' >"$CASE/data/real/pub/a.txt"
printf 'published' >"$CASE/data/home/other/c.txt"
printf 'SECRET' >"$CASE/data/real/other/c.txt"
START_IN=$CASE/data start_nubrik home/link/a.txt home/other/c.txt
unset START_IN
wait_listed 2
check "linked rows: $(rows 1 2 | tr '\n' '|')" \
  [ "$(rows 1 2 | tr '\n' '|')" = "./a.txt http://127.0.0.1:$PORT/a.txt|./../other/c.txt http://127.0.0.1:$PORT/..%2Fother/c.txt|" ]
# The base folder is the link; ".." leaves the link, as the list shows it,
# not the folder that the link leads to.
check "the listed address answers the published file" [ "$(curl -s "$(url_of_row 2)")" = published ]
check "the first file as listed" [ "$(curl -s "$(url_of_row 1)")" = a ]
stop "$NUBRIK_PID"
check "exit status 0" [ "$STATUS" = 0 ]
end

# ---------------------------------------------------------------------------
begin current_folder_removed
PORT=$(free_port)
write_ini "$PORT" "$ECHO_URL"
printf 'x' >"$CASE/data/a.txt"
mkdir "$CASE/gone"
# Taken from the root, the relative argument would name data/a.txt; from a
# current folder that cannot be read, it names nothing.
(cd "$CASE/gone" && rmdir "$CASE/gone" &&
  exec "$CASE/nubrik" "${CASE#/}/data/a.txt" >"$CASE/out" 2>"$CASE/err") &
NUBRIK_PID=$!
PIDS+=("$NUBRIK_PID")
stop_when_done "$NUBRIK_PID"
check "status $STATUS" [ "$STATUS" = 1 ]
check "message '$(cat "$CASE/err")'" [ "$(cat "$CASE/err")" = "公開するファイルがありません" ]
check "nothing listed" [ "$(cat "$CASE/out")" = "Nubrik Version 1.0" ]
end

# ---------------------------------------------------------------------------
begin startup_failures
printf 'x' >"$CASE/data/a.txt"
mkdir -p "$CASE/data/folder"
printf 'y' >"$CASE/data/folder/b.txt"
PORT=$(free_port)
# Each: settings, arguments, expected message.
run_failing() {
  local what=$1 message=$2
  shift 2
  start_nubrik "$@"
  stop_when_done "$NUBRIK_PID"
  check "$what: status $STATUS" [ "$STATUS" = 1 ]
  check "$what: message '$(cat "$CASE/err")'" [ "$(cat "$CASE/err")" = "$message" ]
  check "$what: nothing listening" nothing_listens "$PORT"
  check "$what: no list on stdout" [ "$(cat "$CASE/out")" = "Nubrik Version 1.0" ]
}
write_ini "$PORT" "$ECHO_URL" 0
run_failing "nothing published" "公開するファイルがありません" "$CASE/data/missing.txt" "$CASE/data/folder" abc
write_ini "$PORT" "$ECHO_URL" 1
START_IN=$CASE/data/folder run_failing "an empty argument names nothing" "公開するファイルがありません" ""
write_ini "$PORT" "$DEAD_URL"
run_failing "lookup refused" "IPの取得に失敗しました" "$CASE/data/a.txt"
write_ini "$PORT" "http://127.0.0.1:$ECHO_PORT/not-ip.php"
run_failing "lookup answered 404" "IPの取得に失敗しました" "$CASE/data/a.txt"
# The port is taken by another listener.
"$ECHO_BUILT" --port "$PORT" >/dev/null 2>&1 &
taker=$!
PIDS+=("$taker")
wait_for "curl -s -o /dev/null http://127.0.0.1:$PORT/" || fail "port taker did not start"
write_ini "$PORT" "$ECHO_URL"
start_nubrik "$CASE/data/a.txt"
stop_when_done "$NUBRIK_PID"
check "port taken: status $STATUS" [ "$STATUS" = 1 ]
check "port taken: message '$(cat "$CASE/err")'" \
  [ "$(cat "$CASE/err")" = "Could not bind socket. Address and port are already in use." ]
check "port taken: no list" [ "$(cat "$CASE/out")" = "Nubrik Version 1.0" ]
kill "$taker"
end

# ---------------------------------------------------------------------------
# An ordinary user (nobody): Linux lets only privileged users listen below
# 1024. A port under it is refused with what really happened; with no port
# named anywhere the program listens on 8080, which anyone may open.
begin unprivileged_user
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
  echo "skipped: unprivileged_user needs root, to run as nobody with setpriv"
elif [ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)" -le 80 ]; then
  echo "skipped: unprivileged_user: every user may listen on port 80 here"
else
  as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
  chmod 755 "$CASE" "$CASE/data"
  chown nobody "$CASE/run"
  printf 'anyone' >"$CASE/data/a.txt"
  denied="ポート 80 を開くには管理者の権限が要ります (--port で 1024 以上のポートを選んでください)"
  # From the settings file and from --port alike; a chosen address spares
  # the lookup.
  for how in "Port=80" "--port 80"; do
    if [ "$how" = "Port=80" ]; then
      write_ini 80 "$DEAD_URL"
      args=()
    else
      write_ini "$(free_port)" "$DEAD_URL"
      args=(--port 80)
    fi
    as_nobody "$CASE/nubrik" --address 127.0.0.1 "${args[@]}" "$CASE/data/a.txt" \
      >"$CASE/out" 2>"$CASE/err" </dev/null
    STATUS=$?
    check "$how as nobody: status $STATUS" [ "$STATUS" = 1 ]
    check "$how as nobody: '$(cat "$CASE/err")'" [ "$(cat "$CASE/err")" = "$denied" ]
    check "$how as nobody: no list" [ "$(cat "$CASE/out")" = "Nubrik Version 1.0" ]
  done
  # 8080 in a network namespace of our own, where it is free whatever else
  # runs on this machine.
  NETNS=nubrik-e2e-user-$$
  if ! ip netns add "$NETNS" 2>/dev/null; then
    echo "skipped: unprivileged_user: the built-in port needs a network namespace (ip netns)"
  else
    trap 'cleanup; ip netns del "$NETNS" 2>/dev/null' EXIT
    ip -n "$NETNS" link set lo up
    printf '[Server]\nGetIPURL=%s\nPortMapping=0\n' "$DEAD_URL" >"$CASE/nubrik.ini"
    # The built-in port is the point: it is kept, never moved elsewhere.
    START_WITH="ip netns exec $NETNS setpriv --reuid=nobody --regid=nogroup --clear-groups" \
      KEEP_PORT=1 start_nubrik --address 127.0.0.1 "$CASE/data/a.txt" </dev/null
    wait_listed 1
    check "no port named, as nobody: '$(rows 1)'" \
      [ "$(rows 1)" = "./a.txt http://127.0.0.1:8080/a.txt" ]
    check "no port named, as nobody: served" \
      [ "$(ip netns exec "$NETNS" curl -sf "$(url_of_row 1)")" = anyone ]
    stop "$NUBRIK_PID"
    check "no port named, as nobody: exit 0" [ "$STATUS" = 0 ]
    check "nothing on stderr" [ ! -s "$CASE/err" ]
    ip netns del "$NETNS"
    trap cleanup EXIT
  fi
fi
end

# ---------------------------------------------------------------------------
begin second_instance
PORT=$(free_port)
write_ini "$PORT" "$ECHO_URL"
printf 'first' >"$CASE/data/a.txt"
start_nubrik "$CASE/data/a.txt"
wait_listed 1
first=$NUBRIK_PID
cp "$CASE/nubrik.ini" "$CASE/ini.before"
for args in "$CASE/data/a.txt" ""; do
  # shellcheck disable=SC2086
  "$CASE/nubrik" $args >"$CASE/out2" 2>"$CASE/err2" </dev/null
  status=$?
  check "second ($args): status $status" [ "$status" = 1 ]
  check "second ($args): message" [ "$(cat "$CASE/err2")" = "既に起動しています" ]
  check "second ($args): no output" [ ! -s "$CASE/out2" ]
done
check "settings untouched" cmp -s "$CASE/nubrik.ini" "$CASE/ini.before"
check "first copy still serves" [ "$(curl -sf "$(url_of_row 1)")" = first ]
stop "$first"
check "first exits 0" [ "$STATUS" = 0 ]
# Once the first has ended the next start proceeds.
start_nubrik "$CASE/data/a.txt"
wait_listed 1
check "start after the first ended" [ "$(curl -sf "$(url_of_row 1)")" = first ]
stop "$NUBRIK_PID"
check "exits 0" [ "$STATUS" = 0 ]
end

# ---------------------------------------------------------------------------
begin sigterm_during_large_transfer
PORT=$(free_port)
write_ini "$PORT" "$ECHO_URL"
truncate -s 2G "$CASE/data/large.bin"
start_nubrik "$CASE/data/large.bin"
wait_listed 1
curl -s -o /dev/null --limit-rate 20M "$(url_of_row 1)" &
transfer=$!
PIDS+=("$transfer")
wait_for "request_lines | grep -q ." || fail "the transfer did not start"
sleep 0.3
check "still transferring before SIGTERM" kill -0 "$transfer"
started=$SECONDS
stop "$NUBRIK_PID"
check "exit status $STATUS after SIGTERM mid-transfer" [ "$STATUS" = 0 ]
check "ended promptly" [ $((SECONDS - started)) -le 3 ]
wait "$transfer"
curl_status=$?
check "the transfer was cut (curl status $curl_status)" [ "$curl_status" -ne 0 ]
check "nothing listening afterwards" nothing_listens "$PORT"
end

# ---------------------------------------------------------------------------
begin resume_after_restart
# curl and wget each download half of a file, the server is stopped under
# them, started again, and both finish where they stopped. The file is far
# larger than what loopback's socket buffers hold (about 10 MB), so that at
# half of it the server is still sending and the stop does cut it.
PORT=$(free_port)
write_ini "$PORT" "$ECHO_URL"
size=$((64 << 20))
head -c "$size" /dev/urandom >"$CASE/data/video.bin"
start_nubrik "$CASE/data/video.bin"
wait_listed 1
url=$(url_of_row 1)
mkdir -p "$CASE/curl" "$CASE/wget"
head_answer=$(curl -sI "$url" | tr -d '\r')
check "HEAD tells the size: $head_answer" grep -qx "Content-Length: $size" <<<"$head_answer"
check "HEAD offers ranges" grep -qx "Accept-Ranges: bytes" <<<"$head_answer"
wait_for "grep -q '^IP: 127.0.0.1 Method: HEAD Request: /video.bin$' '$CASE/out'" ||
  fail "HEAD is not logged as HEAD"
(cd "$CASE/curl" && exec curl -s --limit-rate 16M -o video.bin "$url") &
clients=("$!")
(cd "$CASE/wget" && exec wget -q --tries=1 --limit-rate=16m "$url") &
clients+=("$!")
PIDS+=("${clients[@]}")
half=$((size / 2))
wait_for "[ \$(stat -c %s '$CASE/curl/video.bin' 2>/dev/null || echo 0) -ge $half ] &&
  [ \$(stat -c %s '$CASE/wget/video.bin' 2>/dev/null || echo 0) -ge $half ]" 20 ||
  fail "the downloads did not reach half"
stop "$NUBRIK_PID"
wait "${clients[@]}"
for client in curl wget; do
  got=$(stat -c %s "$CASE/$client/video.bin")
  check "$client was cut ($got of $size bytes)" [ "$got" -lt "$size" ]
done
# On the same port, though the cut connections linger there.
KEEP_PORT=1 start_nubrik "$CASE/data/video.bin"
wait_listed 1
code=$(cd "$CASE/curl" && curl -s -C - -o video.bin -w '%{http_code}' "$url")
check "curl -C - resumes with 206 ($code)" [ "$code" = 206 ]
check "curl's file is byte-identical" cmp -s "$CASE/curl/video.bin" "$CASE/data/video.bin"
(cd "$CASE/wget" && wget -c -S --tries=1 "$url" 2>"$CASE/wget.log")
check "wget -c resumes with 206" grep -q "HTTP/1.1 206 Partial Content" "$CASE/wget.log"
check "wget's file is byte-identical" cmp -s "$CASE/wget/video.bin" "$CASE/data/video.bin"
stop "$NUBRIK_PID"
check "exit status 0" [ "$STATUS" = 0 ]
end

# ---------------------------------------------------------------------------
begin output_readers_that_stop
PORT=$(free_port)
write_ini "$PORT" "$ECHO_URL"
printf 'data' >"$CASE/data/a.txt"
# Starts nubrik with `args` writing into a pipe whose READER is `head`, which
# exits after the first line, or `idle`, this shell, which never reads.
start_into_pipe() {  # start_into_pipe READER ARGS...
  remember_start "$CASE/err" "$CASE/nubrik.ini" start_into_pipe "$@"
  local reader=$1
  shift
  rm -f "$CASE/fifo"
  mkfifo "$CASE/fifo"
  case $reader in
    head) head -n 1 <"$CASE/fifo" >"$CASE/head.out" & ;;
    idle) exec 9<>"$CASE/fifo" ;;
  esac
  (cd "$CASE" && exec "$CASE/nubrik" "$@" >"$CASE/fifo" 2>"$CASE/err") &
  NUBRIK_PID=$!
  STARTED_PID=$NUBRIK_PID
  PIDS+=("$NUBRIK_PID")
}
wait_serving_a() {  # wait_serving_a WHAT: waits until /a.txt is served
  wait_serving "curl -sf -o /dev/null http://127.0.0.1:\$PORT/a.txt" && return
  explain_start
  fail "not serving $1: $WHY"
}
# A reader that exits after the first line.
start_into_pipe head "$CASE/data/a.txt"
wait_serving_a "after the reader left"
check "the reader had the first line" [ -s "$CASE/head.out" ]
url="http://127.0.0.1:$PORT/a.txt"
for _ in 1 2 3 4 5; do
  check "serves after the reader left" [ "$(curl -sf "$url")" = data ]
done
check "still running" kill -0 "$NUBRIK_PID"
stop "$NUBRIK_PID"
check "exit 0 after the reader left" [ "$STATUS" = 0 ]
check "nothing on stderr" [ ! -s "$CASE/err" ]

# A reader that stays but never reads: the pipe fills up.
start_into_pipe idle "$CASE/data/a.txt"
wait_serving_a "with a full pipe"
url="http://127.0.0.1:$PORT/a.txt"
long=$(head -c 3000 /dev/zero | tr '\0' 'p')
for _ in $(seq 60); do curl -s -o /dev/null "http://127.0.0.1:$PORT/$long"; done
for _ in 1 2 3; do
  check "serves with a full pipe" [ "$(curl -sf --max-time 5 "$url")" = data ]
done
stop "$NUBRIK_PID"
check "exit 0 promptly with a full pipe" [ "$STATUS" = 0 ]
exec 9<&-
end

# ---------------------------------------------------------------------------
begin descriptor_limit
# Started with the usual desktop soft limit, the program raises it to the
# hard limit, so that one client cannot hold every descriptor.
hard=$(ulimit -Hn)
if [ "$hard" != unlimited ] && [ "$hard" -gt 1024 ]; then
  PORT=$(free_port)
  write_ini "$PORT" "$ECHO_URL"
  printf 'x' >"$CASE/data/a.txt"
  START_WITH="prlimit --nofile=1024:" start_nubrik "$CASE/data/a.txt"
  wait_listed 1
  soft=$(awk '/^Max open files/ {print $4}' "/proc/$NUBRIK_PID/limits")
  check "soft descriptor limit $soft raised to $hard" [ "$soft" = "$hard" ]
  stop "$NUBRIK_PID"
fi
end

# ---------------------------------------------------------------------------
begin settings_mode
settings_ini() {
  printf '; my notes\r\n[Server]\r\nGetIPURL=%s\r\nPort=80\r\nPortMapping=0\r\nStatusX=17\r\nStatusY=-4\r\n[Mine]\r\nkeep=1\r\n' \
    "$1" >"$CASE/nubrik.ini"
}
ini_value() { sed -n "s/^$1=\(.*\)\$/\1/p" "$CASE/nubrik.ini" | tr -d '\r'; }
run_settings() {  # run_settings ANSWERS; sets STATUS
  printf '%b' "$1" | "$CASE/nubrik" >"$CASE/out" 2>"$CASE/err"
  STATUS=$?
}

settings_ini "$DEAD_URL"
run_settings "$ECHO_URL\n8080\ny\ny\nOK\n"
check "OK: status $STATUS" [ "$STATUS" = 0 ]
check "OK: GetIPURL" [ "$(ini_value GetIPURL)" = "$ECHO_URL" ]
check "OK: Port" [ "$(ini_value Port)" = 8080 ]
check "OK: SubFolder" [ "$(ini_value SubFolder)" = 1 ]
check "OK: MakeIndex" [ "$(ini_value MakeIndex)" = 1 ]
check "OK: StatusX kept" [ "$(ini_value StatusX)" = 17 ]
check "OK: StatusY kept" [ "$(ini_value StatusY)" = -4 ]
check "OK: PortMapping kept, never written" [ "$(grep -c PortMapping "$CASE/nubrik.ini")/$(ini_value PortMapping)" = 1/0 ]
check "OK: comment and other section kept" grep -q '^; my notes' "$CASE/nubrik.ini"
check "OK: other section kept" grep -q '^keep=1' "$CASE/nubrik.ini"
check "OK: no messages" [ ! -s "$CASE/err" ]
check "OK: nothing on stdout" [ ! -s "$CASE/out" ]

settings_ini "$DEAD_URL"
run_settings "\n70000\nn\nn\nok\n"
check "low 16 bits" [ "$(ini_value Port)" = 4464 ]

settings_ini ""
cp "$CASE/nubrik.ini" "$CASE/ini.before"
run_settings "\n$ECHO_URL\nabc\n\nmaybe\n\n\ncancel\n"
check "messages: status $STATUS" [ "$STATUS" = 0 ]
check "messages: '$(cat "$CASE/err")'" \
  [ "$(cat "$CASE/err")" = "$(printf "IP取得用URLが入力されていません\n'abc' is not a valid integer value.")" ]
check "cancel saves nothing" cmp -s "$CASE/nubrik.ini" "$CASE/ini.before"

# test looks up the URL held in memory, not the one just answered.
settings_ini "$ECHO_URL"
cp "$CASE/nubrik.ini" "$CASE/ini.before"
run_settings "$DEAD_URL\n\n\n\ntest\n"
check "test: status $STATUS" [ "$STATUS" = 0 ]
check "test: shows '$(cat "$CASE/err")'" [ "$(cat "$CASE/err")" = 127.0.0.1 ]
check "end of input saves nothing" cmp -s "$CASE/nubrik.ini" "$CASE/ini.before"
settings_ini "$DEAD_URL"
cp "$CASE/nubrik.ini" "$CASE/ini.before"
run_settings "\n\n\n\nTEST\n"
check "failed test shows an empty message" [ "$(wc -c <"$CASE/err")" = 1 ]
for answers in "" "x\n" "x\n8080\ny\n"; do
  run_settings "$answers"
  check "end of input after '$answers': status $STATUS" [ "$STATUS" = 0 ]
  check "end of input after '$answers' saves nothing" cmp -s "$CASE/nubrik.ini" "$CASE/ini.before"
done

# No settings file yet: OK creates it.
rm "$CASE/nubrik.ini"
run_settings "$ECHO_URL\n\n\n\nOK\n"
# On Linux the built-in port is 8080, which an ordinary user may open.
check "OK creates the file" [ "$(ini_value Port)" = 8080 ]

# A settings file that cannot be written, for a user who may not write it.
if command -v setpriv >/dev/null && [ "$(id -u)" = 0 ]; then
  settings_ini "$DEAD_URL"
  cp "$CASE/nubrik.ini" "$CASE/ini.before"
  chmod 755 "$CASE"
  chmod 644 "$CASE/nubrik.ini"
  mkdir -p "$CASE/run-nobody"
  chown nobody "$CASE/run-nobody"
  chmod 700 "$CASE/run-nobody"
  printf '\n8080\n\n\nOK\n' | XDG_RUNTIME_DIR=$CASE/run-nobody \
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$CASE/nubrik" >"$CASE/out" 2>"$CASE/err"
  STATUS=$?
  check "write error: status $STATUS" [ "$STATUS" = 1 ]
  check "write error: message '$(cat "$CASE/err")'" [ "$(cat "$CASE/err")" = "$CASE/nubrik.ini に書き込めません." ]
  check "write error: file unchanged" cmp -s "$CASE/nubrik.ini" "$CASE/ini.before"
fi
end

# ---------------------------------------------------------------------------
begin command_line
printf 'dash' >"$CASE/data/-dash.txt"
# Runs nubrik with `args` to its end; sets STATUS.
run_nubrik() {
  "$CASE/nubrik" "$@" >"$CASE/out" 2>"$CASE/err" </dev/null
  STATUS=$?
}
run_nubrik --help
check "--help: status $STATUS" [ "$STATUS" = 0 ]
check "--help: usage on stdout" grep -q '^使い方: nubrik \[オプション\] \[--\] パス\.\.\.$' "$CASE/out"
check "--help: nothing on stderr" [ ! -s "$CASE/err" ]
run_nubrik -V
check "-V: status $STATUS" [ "$STATUS" = 0 ]
check "-V: the title" [ "$(cat "$CASE/out")" = "Nubrik Version 1.0" ]
hint="使い方は nubrik --help で表示されます"
# An argument quoted in an error has its control characters escaped.
for line in "--bogus|不明なオプションです: --bogus" "-p|-p には値が必要です" \
  "--port=0|--port の値 '0' は 1 から 65535 のポート番号ではありません" \
  "--max-rate=1.5M|--max-rate の値 '1.5M' は 1 秒あたりのバイト数ではありません (K または M を付けられます)" \
  "--qr|公開するパスを指定してください" \
  $'--\e]0;x\a|不明なオプションです: --%1B]0;x%07'; do
  option=${line%%|*}
  case $option in
    -p | --qr) run_nubrik "$option" ;;
    *) run_nubrik "$option" "$CASE/data/-dash.txt" ;;
  esac
  check "$option: status $STATUS" [ "$STATUS" = 2 ]
  check "$option: '$(cat "$CASE/err")'" [ "$(cat "$CASE/err")" = "$(printf 'nubrik: %s\n%s' "${line#*|}" "$hint")" ]
  check "$option: nothing on stdout" [ ! -s "$CASE/out" ]
done
check "nothing started: no lock made" [ -z "$(ls "$CASE/run")" ]
# "--" ends the options: a path may start with "-".
PORT=$(free_port)
write_ini "$PORT" "$ECHO_URL"
START_IN=$CASE/data start_nubrik -- -dash.txt
unset START_IN
wait_listed 1
check "path after --: '$(rows 1)'" \
  [ "$(rows 1)" = "./-dash.txt http://127.0.0.1:$PORT/-dash.txt" ]
check "path after --: served" [ "$(curl -sf "$(url_of_row 1)")" = dash ]
stop "$NUBRIK_PID"
end

# ---------------------------------------------------------------------------
begin control_characters_in_names
# A name that would retitle the terminal and clear it: the list shows it
# escaped as the log does, and its address still works.
name=$'t\e]0;x\a\e[2J.txt'
printf 'named' >"$CASE/data/$name"
# U+009B (UTF-8 C2 9B) is the CSI of a terminal that honours C1 controls,
# U+0085 a line break: in the name and in its address alike.
c1name=$'c1\xC2\x9B2J\xC2\x85\xC2\xA0.txt'
printf 'c1' >"$CASE/data/$c1name"
PORT=$(free_port)
write_ini "$PORT" "$ECHO_URL"
start_nubrik "$CASE/data/$name" "$CASE/data/$c1name"
wait_listed 2
row=$(rows 1)
check "the name escaped: '$row'" [ "${row%% http*}" = './t%1B]0;x%07%1B[2J.txt' ]
check "no control character on stdout" bash -c "! grep -q '[[:cntrl:]]' <(tr -d '\n' <'$CASE/out')"
check "the printed address serves it" [ "$(curl -sf "$(url_of_row 1)")" = named ]
row=$(rows 2)
check "C1 controls escaped in the name and the address: '$row'" \
  [ "$row" = "./c1%C2%9B2J%C2%85"$'\xC2\xA0'".txt http://127.0.0.1:$PORT/c1%C2%9B2J%C2%85"$'\xC2\xA0'".txt" ]
check "no C1 control on stdout" bash -c "! LC_ALL=C grep -qaP '\xC2[\x80-\x9F]' '$CASE/out'"
check "the escaped address serves it" [ "$(curl -sf "$(url_of_row 2)")" = c1 ]
stop "$NUBRIK_PID"
end

# ---------------------------------------------------------------------------
begin connections_per_address
printf 'small' >"$CASE/data/a.txt"
truncate -s 64M "$CASE/data/big.bin"
PORT=$(free_port)
write_ini "$PORT" "$ECHO_URL"
# A chosen address: no check from outside, whose probe would come from
# 127.0.0.1 too.
start_nubrik --max-per-address 1 --address 127.0.0.1 "$CASE/data/a.txt" "$CASE/data/big.bin"
wait_listed 2
# A download that is not read holds the one connection 127.0.0.1 may have.
exec 3<>"/dev/tcp/127.0.0.1/$PORT"
printf 'GET /big.bin HTTP/1.1\r\n\r\n' >&3
wait_for "grep -q 'Request: /big.bin' '$CASE/out'" || fail "the download did not start"
check "a second connection of 127.0.0.1 is closed unanswered" \
  bash -c "! curl -sf --max-time 5 -o /dev/null http://127.0.0.1:$PORT/a.txt"
check "127.0.0.2 is served meanwhile" \
  [ "$(curl -sf --max-time 5 --interface 127.0.0.2 "http://127.0.0.1:$PORT/a.txt")" = small ]
exec 3<&-
wait_for "[ \$(grep -c '^Disconnect: 127.0.0.1$' '$CASE/out') -ge 1 ]" || fail "the download did not end"
check "127.0.0.1 is served again" [ "$(curl -sf --max-time 5 "http://127.0.0.1:$PORT/a.txt")" = small ]
check "the refused connection left no log line" [ "$(grep -c '^IP: 127.0.0.1 ' "$CASE/out")" = 2 ]
stop "$NUBRIK_PID"
end

# ---------------------------------------------------------------------------
begin rate_limits
truncate -s 64M "$CASE/data/big.bin"
PORT=$(free_port)
# Upper bounds only: a busy machine makes a download slower, never faster.
check_rate() {  # check_rate WHAT BYTES-PER-SECOND
  local size time
  read -r size time < <(curl -s -o /dev/null --max-time 2 -w '%{size_download} %{time_total}\n' \
    "http://127.0.0.1:$PORT/big.bin")
  check "$1: moves ($size bytes)" [ "${size:-0}" -gt 0 ]
  check "$1: at most $2 B/s ($size bytes in $time s)" \
    awk "BEGIN {exit !(${size:-0} <= $2 * (${time:-0} + 0.2) + 65536)}"
}
write_ini "$PORT" "$ECHO_URL" 0 0 $'MaxRatePerAddress=256\n'
start_nubrik "$CASE/data/big.bin"
wait_listed 1
check_rate "MaxRatePerAddress=256 (KiB/s)" 262144
stop "$NUBRIK_PID"
# A transfer ran while standard output was a file: only lines went there.
check "no status line in a file" bash -c "! grep -q $'[\r\x1b]' '$CASE/out'"
check "the log as before: $(request_lines)" \
  [ "$(request_lines)" = "IP: 127.0.0.1 Method: GET Request: /big.bin" ]
check "only the usual lines" \
  bash -c "! grep -vE '^(Nubrik Version |\./|到達確認: |ポート転送: |IP: |Disconnect: )' '$CASE/out'"
write_ini "$PORT" "$ECHO_URL" 0 0 $'MaxRate=64000\nMaxRatePerAddress=64000\n'
start_nubrik --max-rate 128K --max-rate-per-address 0 "$CASE/data/big.bin"
wait_listed 1
check_rate "--max-rate 128K over the settings file" 131072
stop "$NUBRIK_PID"
check "the settings file keeps its rates" grep -q '^MaxRate=64000$' "$CASE/nubrik.ini"
end

# ---------------------------------------------------------------------------
begin run_settings_are_not_saved
mkdir -p "$CASE/data/folder/sub"
printf 'one' >"$CASE/data/folder/one.txt"
printf 'two' >"$CASE/data/folder/sub/two.txt"
PORT=$(free_port)
RUN_PORT=$(free_port)
write_ini "$PORT" "$DEAD_URL" 0 0 $'StatusX=5\n; mine\n'
cp "$CASE/nubrik.ini" "$CASE/ini.before"
start_nubrik --subfolders --index --ip-url "$ECHO_URL" -p "$RUN_PORT" "$CASE/data/folder"
wait_listed 2
check "the folder's tree with the run's port: $(rows 1 2 | tr '\n' '|')" \
  [ "$(rows 1 2 | tr '\n' '|')" = \
    "./folder/one.txt http://127.0.0.1:$RUN_PORT/folder/one.txt|./folder/sub/two.txt http://127.0.0.1:$RUN_PORT/folder/sub/two.txt|" ]
check "served on the run's port" [ "$(curl -sf "$(url_of_row 2)")" = two ]
check "the index page at /" grep -q 'folder/sub/two.txt' <(curl -sf "http://127.0.0.1:$RUN_PORT/")
check "nothing on the settings' port" nothing_listens "$PORT"
stop "$NUBRIK_PID"
check "exit 0" [ "$STATUS" = 0 ]
check "settings file unchanged" cmp -s "$CASE/nubrik.ini" "$CASE/ini.before"
# And the other way round: the file's yes is this run's no.
write_ini "$PORT" "$ECHO_URL" 1 1
cp "$CASE/nubrik.ini" "$CASE/ini.before"
start_nubrik --no-subfolders --no-index "$CASE/data/folder"
stop_when_done "$NUBRIK_PID"
check "--no-subfolders publishes no folder: status $STATUS" [ "$STATUS" = 1 ]
check "--no-subfolders: '$(cat "$CASE/err")'" [ "$(cat "$CASE/err")" = "公開するファイルがありません" ]
start_nubrik --no-index "$CASE/data/folder/one.txt"
wait_listed 1
check "--no-index: / is 404" \
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT/")" = 404 ]
stop "$NUBRIK_PID"
check "settings file unchanged after both" cmp -s "$CASE/nubrik.ini" "$CASE/ini.before"
end

# ---------------------------------------------------------------------------
begin chosen_address
printf 'chosen' >"$CASE/data/a.txt"
PORT=$(free_port)
# No echo service answers: a lookup would fail the start.
write_ini "$PORT" "$DEAD_URL"
cp "$CASE/nubrik.ini" "$CASE/ini.before"
start_nubrik --address files.example.org:8123 "$CASE/data/a.txt"
wait_listed 1
check "--address: its host and port: '$(sed -n 2p "$CASE/out")'" \
  [ "$(sed -n 2p "$CASE/out")" = "./a.txt http://files.example.org:8123/a.txt" ]
check "--address: nothing is checked from outside" bash -c "! grep -q '^到達確認: ' '$CASE/out'"
check "--address: served on the listening port" \
  [ "$(curl -sf "http://127.0.0.1:$PORT/a.txt")" = chosen ]
stop "$NUBRIK_PID"
check "--address: exit 0" [ "$STATUS" = 0 ]
check "--address: nothing on stderr" [ ! -s "$CASE/err" ]
# Without a port of its own the listening port goes into links; the printed
# address then works as it stands.
RUN_PORT=$(free_port)
start_nubrik --address 127.0.0.1 -p "$RUN_PORT" "$CASE/data/a.txt"
wait_listed 1
check "--address without a port: '$(url_of_row 1)'" [ "$(url_of_row 1)" = "http://127.0.0.1:$RUN_PORT/a.txt" ]
check "--address without a port: the printed address works" [ "$(curl -sf "$(url_of_row 1)")" = chosen ]
stop "$NUBRIK_PID"
check "--address is never saved" cmp -s "$CASE/nubrik.ini" "$CASE/ini.before"

# The Address key of the settings file.
if ip -6 addr show dev lo 2>/dev/null | grep -q '::1/128'; then
  write_ini "$PORT" "$DEAD_URL" 0 0 "Address=[::1]"$'\n'
  start_nubrik "$CASE/data/a.txt"
  wait_listed 1
  check "Address=[::1]: '$(url_of_row 1)'" [ "$(url_of_row 1)" = "http://[::1]:$PORT/a.txt" ]
  check "Address=[::1]: the printed address works" [ "$(curl -sfg "$(url_of_row 1)")" = chosen ]
  stop "$NUBRIK_PID"
else
  echo "note: no ::1 on this machine; the IPv6 form of Address is not tried"
fi
write_ini "$PORT" "$DEAD_URL" 0 0 "Address=files.example.org:8123"$'\n'
start_nubrik "$CASE/data/a.txt"
wait_listed 1
check "Address=host:port: '$(url_of_row 1)'" [ "$(url_of_row 1)" = "http://files.example.org:8123/a.txt" ]
stop "$NUBRIK_PID"
start_nubrik --address 198.51.100.4 "$CASE/data/a.txt"
wait_listed 1
check "--address over Address: '$(url_of_row 1)'" [ "$(url_of_row 1)" = "http://198.51.100.4:$PORT/a.txt" ]
stop "$NUBRIK_PID"
# An Address that is no HOST[:PORT] counts as none, like any value that does
# not read: the address is looked up.
write_ini "$PORT" "$ECHO_URL" 0 0 "Address=files.example.org:0"$'\n'
start_nubrik "$CASE/data/a.txt"
wait_listed 1
check "unreadable Address: looked up: '$(url_of_row 1)'" [ "$(url_of_row 1)" = "http://127.0.0.1:$PORT/a.txt" ]
stop "$NUBRIK_PID"
end

# ---------------------------------------------------------------------------
begin qr_codes
PORT=$(free_port)
write_ini "$PORT" "$DEAD_URL"
printf 'a' >"$CASE/data/a.txt"
printf 'b' >"$CASE/data/b c.txt"
# The code of a name with a C1 control carries the address as printed,
# escaped: the same address to a browser.
printf 'c' >"$CASE/data/"$'c\xC2\x9B.txt'
start_nubrik --qr --address nubrik.example:8123 "$CASE/data/a.txt" "$CASE/data/b c.txt" \
  "$CASE/data/"$'c\xC2\x9B.txt'
wait_listed 3
# The codes come before any log line.
curl -s -o /dev/null "http://127.0.0.1:$PORT/a.txt"
wait_for "request_lines | grep -q ." || fail "no log line after the codes"
stop "$NUBRIK_PID"
# Draws the half blocks of a code as a picture (PBM, 4 pixels a module):
# a drawn half is a light module, a blank one a dark module.
qr_to_pbm() {
  sed 's/█/00/g; s/▀/01/g; s/▄/10/g; s/ /11/g' "$1" | awk -v scale=4 '
    {
      top = ""; bottom = ""
      for (i = 1; i <= length($0); i += 2) {
        top = top substr($0, i, 1); bottom = bottom substr($0, i + 1, 1)
      }
      rows[n++] = top; rows[n++] = bottom
    }
    END {
      width = length(rows[0])
      printf "P1\n%d %d\n", width * scale, n * scale
      for (r = 0; r < n; r++) {
        line = ""
        for (i = 1; i <= width; i++) for (k = 0; k < scale; k++) line = line substr(rows[r], i, 1) " "
        for (k = 0; k < scale; k++) print line
      }
    }' >"$2"
}
for i in 1 2 3; do
  name=$(rows "$i" | sed 's| http://[^ ]*$||')
  url=$(url_of_row "$i")
  # The code follows its file's name, after the list.
  awk -v name="$name" 'NR > 3 && $0 == name { on = 1; next } on && /^[ █▀▄]+$/ { print; next } on { exit }' \
    "$CASE/out" >"$CASE/code$i.txt"
  qr_to_pbm "$CASE/code$i.txt" "$CASE/code$i.pbm"
  decoded=$(zbarimg --raw -q "$CASE/code$i.pbm" 2>/dev/null)
  check "QR code of $name reads back as '$decoded'" [ "$decoded" = "${url:-no address}" ]
done
check "the codes are addresses with the chosen host" [ "$(url_of_row 2)" = "http://nubrik.example:8123/b%20c.txt" ]
check "the C1 control escaped in the code's address" [ "$(url_of_row 3)" = "http://nubrik.example:8123/c%C2%9B.txt" ]
end

# ---------------------------------------------------------------------------
begin secret_links
PORT=$(free_port)
write_ini "$PORT" "$ECHO_URL" 0 1
printf 'a' >"$CASE/data/a.txt"
printf 'b' >"$CASE/data/b c.txt"
code_of() { curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT$1"; }
token_of() { sed -n 's|^http://127\.0\.0\.1:[0-9]*/\([A-Za-z0-9_-]*\)/a\.txt$|\1|p' <<<"$1"; }
start_nubrik --secret --qr "$CASE/data/a.txt" "$CASE/data/b c.txt"
wait_listed 2
token=$(token_of "$(url_of_row 1)")
check "--secret: a token of 22 URL-safe characters first in '$(url_of_row 1)'" [ ${#token} = 22 ]
check "--secret: every address carries it: '$(rows 2)'" \
  [ "$(rows 2)" = "./b c.txt http://127.0.0.1:$PORT/$token/b%20c.txt" ]
# The echo knows no token: its probe is answered beside the secret, and only
# while the check waits for it.
check "--secret: the check from outside reaches the program: '$(sed -n 2p "$CASE/out")'" \
  [ "$(sed -n 2p "$CASE/out")" = "到達確認: OK 127.0.0.1:$PORT 外からこのプログラムに届きます" ]
check "--secret: the check's own probe is not logged" \
  bash -c "! grep -q ' Request: /\.nubrik-reach/' '$CASE/out'"
check "--secret: a stranger's probe is 404" \
  [ "$(code_of /.nubrik-reach/0123456789abcdef0123456789abcdef)" = 404 ]
check "--secret: the printed address serves" [ "$(curl -sf "$(url_of_row 1)")" = a ]
check "--secret: the index under the token links below it" \
  grep -q "<a href=\"/$token/b%20c.txt\">" <(curl -sf "http://127.0.0.1:$PORT/$token/")
for path in / /a.txt "/$token" "/${token,,}/a.txt" "/a.txt?$token"; do
  check "--secret: $path is 404" [ "$(code_of "$path")" = 404 ]
done
wait_for "[ \$(grep -c '^Disconnect: ' '$CASE/out') -ge 8 ]" || fail "a disconnect line is missing"
stop "$NUBRIK_PID"
check "--secret: exit 0" [ "$STATUS" = 0 ]
check "--secret: the log shows the request without the token" \
  grep -qx 'IP: 127\.0\.0\.1 Method: GET Request: /\*\*\*/a\.txt' "$CASE/out"
check "--secret: the token only in the addresses of the list" [ "$(grep -cF -e "$token" "$CASE/out")" = 2 ]
awk 'NR > 3 && $0 == "./a.txt" { on = 1; next } on && /^[ █▀▄]+$/ { print; next } on { exit }' \
  "$CASE/out" >"$CASE/code.txt"
qr_to_pbm "$CASE/code.txt" "$CASE/code.pbm"
decoded=$(zbarimg --raw -q "$CASE/code.pbm" 2>/dev/null)
check "--secret: the QR code carries the token: '$decoded'" [ "$decoded" = "$(url_of_row 1)" ]
check "--secret: nothing on stderr" [ ! -s "$CASE/err" ]
start_nubrik --secret "$CASE/data/a.txt"
wait_listed 1
check "--secret: a new token for each run" [ "$(token_of "$(url_of_row 1)")" != "$token" ]
stop "$NUBRIK_PID"

# The Secret key: the same links in every run; the dialogues never write it.
fixed=Tok3n-for_the-invited-0
write_ini "$PORT" "$ECHO_URL" 0 0 "Secret=$fixed"$'\n'
cp "$CASE/nubrik.ini" "$CASE/ini.before"
for run in first second; do
  start_nubrik "$CASE/data/a.txt"
  wait_listed 1
  check "Secret key, $run run: '$(url_of_row 1)'" \
    [ "$(url_of_row 1)" = "http://127.0.0.1:$PORT/$fixed/a.txt" ]
  check "Secret key, $run run: served" [ "$(curl -sf "$(url_of_row 1)")" = a ]
  check "Secret key, $run run: /a.txt is 404" [ "$(code_of /a.txt)" = 404 ]
  stop "$NUBRIK_PID"
done
check "Secret key: the file unchanged" cmp -s "$CASE/nubrik.ini" "$CASE/ini.before"

# A Secret value that is no token never opens the server: a token is made
# for the run and the user is told.
refused="設定ファイルの Secret が正しくありません (英数字、-、_ で22文字以上)。今回限りのトークンでアドレスを作ります"
for value in short "$fixed." ""; do
  write_ini "$PORT" "$ECHO_URL" 0 0 "Secret=$value"$'\n'
  start_nubrik "$CASE/data/a.txt"
  wait_listed 1
  token=$(token_of "$(url_of_row 1)")
  check "Secret=$value: a token made for the run: '$(url_of_row 1)'" [ ${#token} = 22 ]
  check "Secret=$value: served under it" [ "$(curl -sf "$(url_of_row 1)")" = a ]
  check "Secret=$value: /a.txt is 404" [ "$(code_of /a.txt)" = 404 ]
  check "Secret=$value: /$value/a.txt is 404" [ "$(code_of "/$value/a.txt")" = 404 ]
  check "Secret=$value: told '$(cat "$CASE/err")'" [ "$(cat "$CASE/err")" = "$refused" ]
  stop "$NUBRIK_PID"
  check "Secret=$value: exit 0" [ "$STATUS" = 0 ]
done
end

# ---------------------------------------------------------------------------
# The address of the interface with the default route, in a network namespace
# of our own that has only loopback, an address on it and a default route
# through it: nothing leaves this machine.
begin lan_address
NETNS=nubrik-e2e-$$
if [ "$(id -u)" != 0 ] || ! ip netns add "$NETNS" 2>/dev/null; then
  echo "skipped: lan_address needs a network namespace (root and iproute2's ip netns)"
else
  trap 'cleanup; ip netns del "$NETNS" 2>/dev/null' EXIT
  in_netns() { ip netns exec "$NETNS" "$@"; }
  ip -n "$NETNS" link set lo up
  ip -n "$NETNS" addr add 10.213.0.7/32 dev lo
  ip -n "$NETNS" route add default dev lo
  printf 'lan' >"$CASE/data/a.txt"
  PORT=$(free_port)
  # The Address setting is set aside by --lan; no echo service is asked.
  write_ini "$PORT" "$DEAD_URL" 0 0 "Address=files.example.org"$'\n'
  cp "$CASE/nubrik.ini" "$CASE/ini.before"
  START_WITH="ip netns exec $NETNS" start_nubrik --lan "$CASE/data/a.txt"
  wait_listed 1
  check "--lan: '$(sed -n 2p "$CASE/out")'" \
    [ "$(sed -n 2p "$CASE/out")" = "./a.txt http://10.213.0.7:$PORT/a.txt" ]
  check "--lan: nothing is checked from outside" bash -c "! grep -q '^到達確認: ' '$CASE/out'"
  check "--lan: the printed address works in the namespace" \
    [ "$(in_netns curl -sf "$(url_of_row 1)")" = lan ]
  stop "$NUBRIK_PID"
  check "--lan: exit 0" [ "$STATUS" = 0 ]

  # scripts/run.sh --lan PATH.
  make_build_dir
  cp "$CASE/nubrik.ini" "$CASE/build/app/nubrik.ini"
  RUN_IN="ip netns exec $NETNS" start_run_script --lan "$CASE/data/a.txt"
  wait_listed 1
  check "run.sh --lan: '$(sed -n 2p "$CASE/out")'" \
    [ "$(sed -n 2p "$CASE/out")" = "./a.txt http://10.213.0.7:$PORT/a.txt" ]
  check "run.sh --lan: served" [ "$(in_netns curl -sf "$(url_of_row 1)")" = lan ]
  stop_program_of_script
  check "run.sh --lan: exit 0" [ "$STATUS" = 0 ]
  check "run.sh --lan: settings file unchanged" cmp -s "$CASE/build/app/nubrik.ini" "$CASE/ini.before"

  # Without a default route there is no LAN address to give.
  ip -n "$NETNS" route del default
  in_netns "$CASE/nubrik" --lan "$CASE/data/a.txt" >"$CASE/out" 2>"$CASE/err" </dev/null
  STATUS=$?
  check "no route: status $STATUS" [ "$STATUS" = 1 ]
  check "no route: '$(cat "$CASE/err")'" \
    [ "$(cat "$CASE/err")" = "既定の経路がないため、LANのアドレスがわかりません" ]
  check "no route: no list" [ "$(cat "$CASE/out")" = "Nubrik Version 1.0" ]
  check "no route: nothing listening" bash -c "! ip netns exec '$NETNS' curl -s -o /dev/null --max-time 2 http://127.0.0.1:$PORT/"
  check "settings file unchanged" cmp -s "$CASE/nubrik.ini" "$CASE/ini.before"
  ip netns del "$NETNS"
  trap cleanup EXIT
fi
end

# ---------------------------------------------------------------------------
begin run_script_keeps_the_settings
printf 'script' >"$CASE/data/a.txt"
make_build_dir
PORT=$(free_port)
printf '; mine\r\n[Server]\r\nGetIPURL=http://my-echo.example/ip.php\r\nPort=%s\r\nSubFolder=1\r\nStatusX=3\r\n' \
  "$PORT" >"$CASE/build/app/nubrik.ini"
cp "$CASE/build/app/nubrik.ini" "$CASE/ini.before"
start_run_script "$CASE/data/a.txt"
wait_listed 1
check "run.sh: the bundled echo's address: '$(rows 1)'" \
  [ "$(rows 1)" = "./a.txt http://127.0.0.1:$PORT/a.txt" ]
check "run.sh: the bundled echo checks from outside: '$(sed -n 2p "$CASE/out")'" \
  grep -q "^到達確認: OK 127.0.0.1:$PORT " <<<"$(sed -n 2p "$CASE/out")"
check "run.sh: served" [ "$(curl -sf "$(url_of_row 1)")" = script ]
stop_program_of_script
check "run.sh: exit 0" [ "$STATUS" = 0 ]
check "run.sh: settings file unchanged" cmp -s "$CASE/build/app/nubrik.ini" "$CASE/ini.before"
# Without a port in the settings the program takes its own, 8080 (taken
# here or not, the file stays as it was).
rm "$CASE/build/app/nubrik.ini"
NUBRIK_BUILD_DIR="$CASE/build" bash "$RUN_SCRIPT" --version >"$CASE/out" 2>"$CASE/err"
check "run.sh --version: '$(cat "$CASE/out")'" [ "$(cat "$CASE/out")" = "Nubrik Version 1.0" ]
check "run.sh makes no settings file" [ ! -e "$CASE/build/app/nubrik.ini" ]
end

# ---------------------------------------------------------------------------
# A copy started here with mapping on would send discovery into this
# machine's real network. The harness's NUBRIK_NO_ROUTER makes it refuse
# loudly instead, so that a test that forgets PortMapping=0 fails.
begin harness_forbids_the_real_router
printf 'x' >"$CASE/data/a.txt"
PORT=$(free_port)
printf '[Server]\nGetIPURL=%s\nPort=%s\n' "$ECHO_URL" "$PORT" >"$CASE/nubrik.ini"
for args in "" "--map"; do
  # shellcheck disable=SC2086
  NUBRIK_NO_ROUTER=1 "$CASE/nubrik" $args "$CASE/data/a.txt" >"$CASE/out" 2>"$CASE/err" </dev/null
  STATUS=$?
  check "mapping on ($args): status $STATUS" [ "$STATUS" = 1 ]
  check "mapping on ($args): '$(cat "$CASE/err")'" \
    [ "$(cat "$CASE/err")" = "ポート転送は環境変数 NUBRIK_NO_ROUTER により禁止されています (PortMapping=0 か --no-map で止めてください)" ]
  check "mapping on ($args): no list" [ "$(cat "$CASE/out")" = "Nubrik Version 1.0" ]
  check "mapping on ($args): nothing listening" nothing_listens "$PORT"
done
# Where mapping makes no sense, nothing is refused: --lan, a chosen address.
start_nubrik --no-map "$CASE/data/a.txt"
wait_listed 1
check "--no-map: served" [ "$(curl -sf "$(url_of_row 1)")" = x ]
stop "$NUBRIK_PID"
start_nubrik --address 127.0.0.1 "$CASE/data/a.txt"
wait_listed 1
check "a chosen address maps nothing: '$(sed -n 2p "$CASE/out")'" \
  [ "$(sed -n 2p "$CASE/out")" = "./a.txt http://127.0.0.1:$PORT/a.txt" ]
stop "$NUBRIK_PID"
end

# ---------------------------------------------------------------------------
# The picked port is taken before the program binds it, here by a listener
# of this case: the harness starts the copy again on another port, in the
# settings file (and in the copy that a case compares it with) or in
# whichever form of --port the start was given.
begin harness_survives_a_taken_port
printf 'moved' >"$CASE/data/a.txt"
taken=$(free_port)
"$ECHO_BUILT" --port "$taken" >/dev/null 2>&1 &
PIDS+=("$!")
wait_for "curl -s -o /dev/null http://127.0.0.1:$taken/" || fail "the port taker did not start"
PORT=$taken
write_ini "$PORT" "$ECHO_URL"
cp "$CASE/nubrik.ini" "$CASE/ini.before"
start_nubrik "$CASE/data/a.txt"
wait_listed 1
check "settings file: started again once, off the taken port: $(cat "$CASE/moves" 2>/dev/null)" \
  [ "$(cat "$CASE/moves" 2>/dev/null)" = "$taken -> $PORT" ]
check "settings file: the list has the new port: '$(rows 1)'" \
  [ "$(rows 1)" = "./a.txt http://127.0.0.1:$PORT/a.txt" ]
check "settings file: served there" [ "$(curl -sf "$(url_of_row 1)")" = moved ]
check "settings file: holds the new port" grep -qx "Port=$PORT" "$CASE/nubrik.ini"
check "settings file: its copy holds it too" cmp -s "$CASE/nubrik.ini" "$CASE/ini.before"
stop "$NUBRIK_PID"
# A chosen address: nothing is looked up, so each start is quick.
for form in "--port N" "--port=N" "-pN"; do
  rm -f "$CASE/moves"
  RUN_PORT=$taken
  read -ra option <<<"${form//N/$RUN_PORT}"
  start_nubrik --address 127.0.0.1 "${option[@]}" "$CASE/data/a.txt"
  wait_listed 1
  check "$form: started again once: $(cat "$CASE/moves" 2>/dev/null)" \
    [ "$(cat "$CASE/moves" 2>/dev/null)" = "$taken -> $RUN_PORT" ]
  check "$form: the list has the new port: '$(rows 1)'" \
    [ "$(rows 1)" = "./a.txt http://127.0.0.1:$RUN_PORT/a.txt" ]
  check "$form: served there" [ "$(curl -sf "$(url_of_row 1)")" = moved ]
  check "$form: the settings file keeps its own port" cmp -s "$CASE/nubrik.ini" "$CASE/ini.before"
  stop "$NUBRIK_PID"
done
# A copy that ends for another reason, or on the port it must keep, is not
# started again, and the failure says why in the program's own words.
rm -f "$CASE/moves"
write_ini "$PORT" "$DEAD_URL"
for start in "lookup|start_nubrik|IPの取得に失敗しました" \
  "kept port|KEEP_PORT=1 start_nubrik --address 127.0.0.1 -p $taken|$BIND_ERROR"; do
  IFS='|' read -r what command message <<<"$start"
  eval "$command" '"$CASE/data/a.txt"'
  # Its end awaited here, so that the subshell that takes the message down
  # knows its status.
  wait_for "! kill -0 $NUBRIK_PID 2>/dev/null"
  said=$(fail() { echo "$*"; } && wait_listed 1)
  check "$what: the failure tells the status and standard error: '$said'" \
    [ "$said" = "the list of 1 files did not appear: the program ended with status 1; its standard error: '$message'" ]
  check "$what: not started again" [ ! -e "$CASE/moves" ]
done
# A program that never gets a port is given up after the third start.
starts=1
serve_or_move false true 'starts=$((starts + 1))' 1
given_up=$?
check "given up (status $given_up) after $starts starts" [ "$given_up/$starts" = 1/3 ]
end

report_cases
