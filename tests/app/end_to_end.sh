#!/usr/bin/env bash
# End-to-end tests of the built program: each case runs a copy of `nubrik`
# in a folder of its own (the settings file lives beside the executable),
# with its own XDG_RUNTIME_DIR (the single-instance lock), an address-echo
# service on loopback and a port the system just handed out.
#
# usage: end_to_end.sh PATH-TO-nubrik PATH-TO-nubrik-echo
set -uo pipefail

NUBRIK_BUILT=$(realpath "$1")
ECHO_BUILT=$(realpath "$2")
source "$(dirname "$0")/../../scripts/lib/echo.sh"

ROOT=$(mktemp -d /tmp/nubrik-e2e.XXXXXX)
chmod 755 "$ROOT"
PIDS=()
passed=0
failed=0
current=""

cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$ROOT"
}
trap cleanup EXIT

fail() {
  echo "FAIL [$current]: $*" >&2
  failed=$((failed + 1))
  CASE_FAILED=1
}
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  "$@" || fail "$what"
}

begin() {
  current=$1
  CASE_FAILED=0
  CASE=$ROOT/$1
  mkdir -p "$CASE/run" "$CASE/data"
  chmod 700 "$CASE/run"
  cp "$NUBRIK_BUILT" "$CASE/nubrik"
  export XDG_RUNTIME_DIR=$CASE/run
}
end() {
  if [ "$CASE_FAILED" -eq 0 ]; then
    echo "ok: $current"
    passed=$((passed + 1))
  fi
}

# A port the system picked for a listener that has just closed again.
free_port() { picked_port "$ECHO_BUILT" "$ROOT/port.$RANDOM"; }

wait_for() {  # wait_for SHELL-CONDITION [SECONDS]
  local deadline=$((SECONDS + ${2:-10}))
  until eval "$1"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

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

write_ini() {  # write_ini PORT GETIPURL [SubFolder] [MakeIndex] [extra lines]
  printf '[Server]\nGetIPURL=%s\nPort=%s\nSubFolder=%s\nMakeIndex=%s\n%s' \
    "$2" "$1" "${3:-0}" "${4:-0}" "${5:-}" >"$CASE/nubrik.ini"
}

# Starts nubrik with `args` in the case folder; sets NUBRIK_PID.
start_nubrik() {
  (cd "${START_IN:-$CASE}" && exec "$CASE/nubrik" "$@" >"$CASE/out" 2>"$CASE/err") &
  NUBRIK_PID=$!
  PIDS+=("$NUBRIK_PID")
}

# Waits until the file list has been printed (the server is then listening).
wait_listed() {  # wait_listed COUNT
  wait_for "[ \$(wc -l <'$CASE/out') -ge $((1 + $1)) ]" || fail "the list of $1 files did not appear"
}

url_of_row() { sed -n "$(($1 + 1))p" "$CASE/out" | awk '{print $NF}'; }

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
expected_rows=("./random.bin http://127.0.0.1:$PORT/random.bin"
  "./sub/a b.txt http://127.0.0.1:$PORT/sub/a%20b.txt"
  "./sub/x#1?.txt http://127.0.0.1:$PORT/sub/x%231%3F.txt"
  "./100%41.txt http://127.0.0.1:$PORT/100%2541.txt"
  "./写真.txt http://127.0.0.1:$PORT/写真.txt"
  "./../other/c.txt http://127.0.0.1:$PORT/..%2Fother/c.txt"
  "./empty.txt http://127.0.0.1:$PORT/empty.txt")
expected_requests=()
for i in "${!files[@]}"; do
  row=$(sed -n "$((i + 2))p" "$CASE/out")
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
wait_for "[ \$(grep -c '^Disconnect: 127.0.0.1$' '$CASE/out') -ge ${#expected_requests[@]} ]" ||
  fail "a disconnect line is missing"
stop "$NUBRIK_PID"
check "exit status 0 after SIGTERM" [ "$STATUS" = 0 ]
mapfile -t got_requests < <(grep '^IP: ' "$CASE/out")
check "request lines in order: ${got_requests[*]}" [ "${got_requests[*]}" = "${expected_requests[*]}" ]
check "only title, list and log lines on stdout" \
  [ "$(grep -cvE '^(IP: |Disconnect: )' "$CASE/out")" = $((1 + ${#files[@]})) ]
check "nothing on stderr" [ ! -s "$CASE/err" ]
check "no window position written" bash -c "! grep -q Status '$CASE/nubrik.ini'"
end

# ---------------------------------------------------------------------------
begin terminal_output
if command -v script >/dev/null; then
  PORT=$(free_port)
  write_ini "$PORT" "$ECHO_URL"
  printf 'tty' >"$CASE/data/a.txt"
  # `script` gives the program a terminal as its standard output.
  script -qfec "exec '$CASE/nubrik' '$CASE/data/a.txt'" "$CASE/typescript" >/dev/null 2>&1 </dev/null &
  NUBRIK_PID=$!
  PIDS+=("$NUBRIK_PID")
  url="http://127.0.0.1:$PORT/a.txt"
  wait_for "curl -sf -o /dev/null $url" || fail "not serving on a terminal"
  curl -s -o /dev/null "http://127.0.0.1:$PORT/c1%C2%85%C2%9F%C2%A0"
  wait_for "grep -q 'c1' '$CASE/typescript'" || fail "no log line on the terminal"
  check "C1 controls escaped on a terminal: $(grep c1 "$CASE/typescript")" \
    grep -q "Request: /c1%C2%85%C2%9F$(printf '\xC2\xA0')" "$CASE/typescript"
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
check "relative rows: $(sed -n 2,4p "$CASE/out" | tr '\n' '|')" \
  [ "$(sed -n 2,4p "$CASE/out" | cut -d' ' -f1 | tr '\n' '|')" = "./here/one.txt|./here/sub/two.txt|./there/three.txt|" ]
for i in 1 2 3; do
  name=$(sed -n "$((i + 1))p" "$CASE/out" | cut -d' ' -f1)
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
check "linked rows: $(sed -n 2,3p "$CASE/out" | tr '\n' '|')" \
  [ "$(sed -n 2,3p "$CASE/out" | tr '\n' '|')" = "./a.txt http://127.0.0.1:$PORT/a.txt|./../other/c.txt http://127.0.0.1:$PORT/..%2Fother/c.txt|" ]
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
begin second_instance
PORT=$(free_port)
write_ini "$PORT" "$ECHO_URL"
printf 'first' >"$CASE/data/a.txt"
start_nubrik "$CASE/data/a.txt"
first=$NUBRIK_PID
wait_listed 1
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
wait_for "grep -q '^IP: ' '$CASE/out'" || fail "the transfer did not start"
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
begin output_readers_that_stop
PORT=$(free_port)
write_ini "$PORT" "$ECHO_URL"
printf 'data' >"$CASE/data/a.txt"
# A reader that exits after the first line.
mkfifo "$CASE/fifo"
head -n 1 <"$CASE/fifo" >"$CASE/head.out" &
(cd "$CASE" && exec "$CASE/nubrik" "$CASE/data/a.txt" >"$CASE/fifo" 2>"$CASE/err") &
NUBRIK_PID=$!
PIDS+=("$NUBRIK_PID")
wait_for "[ -s '$CASE/head.out' ]" || fail "no first line"
url="http://127.0.0.1:$PORT/a.txt"
wait_for "curl -sf -o /dev/null $url" || fail "not serving after the reader left"
for _ in 1 2 3 4 5; do
  check "serves after the reader left" [ "$(curl -sf "$url")" = data ]
done
check "still running" kill -0 "$NUBRIK_PID"
stop "$NUBRIK_PID"
check "exit 0 after the reader left" [ "$STATUS" = 0 ]
check "nothing on stderr" [ ! -s "$CASE/err" ]

# A reader that stays but never reads: the pipe fills up.
mkfifo "$CASE/fifo2"
exec 9<>"$CASE/fifo2"
(cd "$CASE" && exec "$CASE/nubrik" "$CASE/data/a.txt" >"$CASE/fifo2" 2>"$CASE/err") &
NUBRIK_PID=$!
PIDS+=("$NUBRIK_PID")
wait_for "curl -sf -o /dev/null $url" || fail "not serving with a full pipe"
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
begin settings_mode
settings_ini() {
  printf '; my notes\r\n[Server]\r\nGetIPURL=%s\r\nPort=80\r\nStatusX=17\r\nStatusY=-4\r\n[Mine]\r\nkeep=1\r\n' \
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
check "OK creates the file" [ "$(ini_value Port)" = 80 ]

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

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
