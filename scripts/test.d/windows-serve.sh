#!/usr/bin/env bash
# End-to-end tests of the Windows program nubrik.exe serving files, under
# wine and Xvfb: started with files and a settings file beside it that points
# at nubrik-echo on loopback and a free port, it shows the status window
# "Nubrik Version 1.0"; curl from Linux downloads the files byte for byte; the
# log pane shows their lines; two slow downloads show in the transfers list
# and leave it once they have ended; minimizing takes the window off the
# screen with the taskbar button and restoring brings it back in place;
# closing the window stops the server (also in the middle of a download,
# which curl -C - finishes after a new start) and writes StatusX/StatusY; a
# second start shows only the message box; no accepted path, a failed lookup
# and a port in use each show their message, and the position is written
# back (a copy whose port was taken after the pick is started again on
# another, scripts/lib/ports.sh); an Address key in the
# settings file replaces the lookup in the copied addresses; a Secret key puts
# every address, and the index page, under its token (or, when it is no
# token, under one made for the run, with a message); the check from outside
# heads the log pane (the echo on loopback connects back to the program,
# which leaves that request out of the log, and logs a stranger's request for
# the same path), and is not made for a chosen address. With CertificateFile and
# KeyFile the same port serves HTTPS (curl verifies it against the test CA
# and downloads byte for byte; the served certificate is the file's) and
# still plain HTTP to loopback; a key of another certificate gives its message
# and plain HTTP only. Saves a screenshot of the status window
# with the two downloads under way in the build folder.
#
# Uses the build folder of windows.sh and a wine prefix of its own. The cases
# start the program one at a time: every copy shares the guard name.
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${NUBRIK_GUI_BUILD:-$PWD/build/windows-x64}"
[ -f "$build/CMakeCache.txt" ] || cmake --preset windows-x64 >/dev/null
cmake --build "$build" --target nubrik nubrik-echo gui_driver

started_at=$SECONDS
WINEPREFIX="${NUBRIK_SERVE_WINEPREFIX:-$build/wineprefix-serve}"
source scripts/lib/wine-session.sh
source scripts/lib/ports.sh

open_session $((300 + $$ % 300))

work="$build/serve-e2e"
screenshots="$build/screenshots"
rm -rf "$work"
mkdir -p "$work/app" "$work/files/sub" "$screenshots"
cp "$build/app/win32/nubrik.exe" "$work/app/"
driver="$build/tests/gui_driver.exe"
ini="$work/app/nubrik.ini"
app_dir="$work/app"
title="Nubrik Version 1.0"

# Presses the OK of a box that a check has already read (or found missing).
dismiss() { drive box-ok "$1" >/dev/null || true; }

# Whether something accepts connections on loopback port $1.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A port on which nothing listens (ports.sh).
free_port() { quiet_port; }

not_listening() { ! listening "$1"; }

# Waits until something listens on port $1.
wait_listening() {
  for _ in $(seq 300); do
    listening "$1" && return 0
    sleep 0.1
  done
  return 1
}

# Starts nubrik.exe with the arguments and waits until its status window is
# open and its port listens; its pid in $first. A copy that finds the port
# taken since it was picked shows the bind error in a box before its window
# (the port itself may well listen: for the program that took it). Such a
# copy is closed and started again on another port, which $port and the
# settings file then hold (ports.sh).
start_serving() {
  serving_args=("$@")
  cp "$ini" "$ini.before-start"
  start_nubrik "$@"
  first=$started
  serve_or_move 'listening "$port" && [ "$(drive count NubrikForm "$title")" = 1 ]' \
    shows_bind_error serve_elsewhere 60 || true
}
# 0 when the copy shows the bind error, 1 while it starts, 2 when it ended.
shows_bind_error() {
  kill -0 "$first" 2>/dev/null || return 2
  [ "$(drive box-text 500 "$title")" = "$BIND_ERROR" ] || return 1
}
serve_elsewhere() {
  local old=$port
  dismiss "$title"
  drive wait 60000 NubrikForm "$title" >/dev/null || true
  drive close "$title" >/dev/null || true
  wait_for "$first" 30
  # The settings as the case wrote them, without the position written at
  # the close.
  cp "$ini.before-start" "$ini"
  port="$(free_port)"
  move_port "$old" "$port" "$ini"
  echo "note: port $old was taken before nubrik.exe bound it; started again on port $port"
  start_nubrik "${serving_args[@]}"
  first=$started
}

# Every settings file turns port mapping off: these copies run on this
# machine's own network.
write_ini() {
  printf '[Server]\r\nGetIPURL=%s\r\nPort=%s\r\nPortMapping=0\r\n%s' "$1" "$2" "${3:-}" >"$ini"
}

key() { tr -d '\r' <"$ini" | sed -n "s/^$1=//p"; }

# The status window's left and top edges on the screen, as "X,Y".
position() { drive rect NubrikForm "$title" | sed 's/.*+\([0-9-]*\)+\([0-9-]*\)$/\1,\2/'; }

# The address-echo service, the Windows build of nubrik-echo on loopback.
echo_log="$work/echo.log"
"$wine" "$build/tools/echo/nubrik-echo.exe" --port 0 >"$echo_log" 2>&1 &
pids+=("$!")
for _ in $(seq 300); do grep -q "listening on" "$echo_log" && break; sleep 0.1; done
echo_port="$(tr -d '\r' <"$echo_log" | sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p')"
[ -n "$echo_port" ] || { echo "FAIL nubrik-echo did not start"; exit 1; }
lookup="http://127.0.0.1:$echo_port/ip.php"

# The files: text, binary, one in a subfolder, and two large ones for the
# downloads that the transfers list shows and the closing cuts.
printf 'hello\r\n' >"$work/files/a.txt"
head -c 300000 /dev/urandom >"$work/files/photo.bin"
printf 'in the subfolder\n' >"$work/files/sub/b.txt"
head -c 64000000 /dev/urandom >"$work/files/large.bin"
head -c 24000000 /dev/urandom >"$work/files/video.bin"
files_win="Z:$(echo "$work/files" | tr '/' '\\')"

echo "--- serving"
port="$(free_port)"
write_ini "$lookup" "$port"
start_serving "$files_win\\a.txt" "$files_win\\photo.bin" "$files_win\\sub\\b.txt" \
  "$files_win\\large.bin" "$files_win\\video.bin"
check "the status window opens with the caption \"$title\"" drive wait 60000 NubrikForm "$title"
check "the server listens on the configured port" wait_listening "$port"
check "design position 204,128 without a stored one" [ "$(position)" = "204,128" ]
for file in a.txt photo.bin sub/b.txt; do
  check "GET /$file is byte-identical" \
    cmp -s <(curl -sf --max-time 30 "http://127.0.0.1:$port/$file") "$work/files/$file"
done
check "an unpublished path gets 404" \
  [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 30 "http://127.0.0.1:$port/nothing")" = 404 ]
# The check's path with a nonce that is not the check's: a stranger.
stranger=/.nubrik-reach/0123456789abcdef0123456789abcdef
check "a stranger's probe gets 404" \
  [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 30 "http://127.0.0.1:$port$stranger")" = 404 ]
sleep 1
log="$(drive log "$title")"
check "the log pane shows each request" \
  grep -qx "IP: 127.0.0.1 Method: GET Request: /photo.bin" <<<"$log"
check "the log pane shows each closed connection" \
  [ "$(grep -cx "Disconnect: 127.0.0.1" <<<"$log")" -ge 5 ]
# The echo's connection back for the check is not logged: the line of the
# check says what happened; a stranger asking for that path is logged.
check "the log pane keeps the order of the requests, the check's probe not among them" \
  [ "$(grep -o 'Request: .*' <<<"$log" | tr '\n' ' ')" = \
    "Request: /a.txt Request: /photo.bin Request: /sub/b.txt Request: /nothing Request: $stranger " ]
# The echo on loopback connects back to 127.0.0.1, where the program answers.
check "the check from outside heads the log pane: $(head -n 1 <<<"$log")" \
  [ "$(head -n 1 <<<"$log")" = "到達確認: OK 127.0.0.1:$port 外からこのプログラムに届きます" ]
check "the first request is the first download, not the echo's probe: $(grep -m1 '^IP: ' <<<"$log")" \
  [ "$(grep -m1 '^IP: ' <<<"$log")" = "IP: 127.0.0.1 Method: GET Request: /a.txt" ]

echo "--- two downloads under way"
# The rows in the transfers list, once there are $1 of them.
wait_rows() {
  for _ in $(seq 300); do
    [ "$(drive transfers "$title")" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# Slow readers: the files outgrow what loopback's buffers take at once.
curl -s -o /dev/null --limit-rate 1M --max-time 120 "http://127.0.0.1:$port/large.bin" &
first_download=$!
curl -s -o /dev/null --limit-rate 300k --max-time 120 "http://127.0.0.1:$port/video.bin" &
second_download=$!
pids+=("$first_download" "$second_download")
check "the transfers list shows both downloads" wait_rows 2
# Past the first seconds, in which the buffers on the way fill, the speeds
# and times left settle.
sleep 8
screenshot NubrikForm "$title" "$screenshots/status.png"
kill "$first_download" "$second_download" 2>/dev/null || true
wait "$first_download" "$second_download" 2>/dev/null || true
check "cut by their clients, they leave the list" wait_rows 0

echo "--- a second start while serving"
start_nubrik "$files_win\\a.txt"
second=$started
check "second start: the message box only" \
  [ "$(drive box-text 60000 Nubrik)" = "既に起動しています" ]
check "second start: one status window" [ "$(drive count NubrikForm "$title")" = 1 ]
dismiss Nubrik
wait_for "$second" 30
check "second start: ends with 0 ($status)" [ "$status" = 0 ]
check "the first copy still serves" \
  cmp -s <(curl -sf --max-time 30 "http://127.0.0.1:$port/a.txt") "$work/files/a.txt"

echo "--- closing in the middle of a download"
curl -s --limit-rate 500k --max-time 120 -o "$work/partial.bin" "http://127.0.0.1:$port/large.bin" &
download=$!
sleep 2
check "the download is running" kill -0 "$download"
check "WM_CLOSE posted" drive close "$title"
wait_for "$first" 30
check "the program ends with 0 ($status)" [ "$status" = 0 ]
check "nothing listens any more" not_listening "$port"
wait "$download" || true
check "the download was cut" \
  [ "$(stat -c %s "$work/partial.bin")" -lt "$(stat -c %s "$work/files/large.bin")" ]
check "StatusX and StatusY are written (204,128)" [ "$(key StatusX),$(key StatusY)" = "204,128" ]

echo "--- the cut download resumes after a new start"
check "the cut download had begun" [ "$(stat -c %s "$work/partial.bin")" -gt 0 ]
start_nubrik "$files_win\\large.bin"
first=$started
check "the status window opens" drive wait 60000 NubrikForm "$title"
check "the server listens" wait_listening "$port"
head_answer="$(curl -sI --max-time 30 "http://127.0.0.1:$port/large.bin" | tr -d '\r')"
check "HEAD tells the size" \
  grep -qx "Content-Length: $(stat -c %s "$work/files/large.bin")" <<<"$head_answer"
check "HEAD offers ranges" grep -qx "Accept-Ranges: bytes" <<<"$head_answer"
check "curl -C - resumes with 206" \
  [ "$(curl -s -C - --max-time 120 -o "$work/partial.bin" -w '%{http_code}' \
    "http://127.0.0.1:$port/large.bin")" = 206 ]
check "the resumed download is byte-identical" cmp -s "$work/partial.bin" "$work/files/large.bin"
drive close "$title" >/dev/null || true
wait_for "$first" 30
check "ends with 0 ($status)" [ "$status" = 0 ]

echo "--- a stored position is applied; minimized and restored; written back from a minimized window"
write_ini "$lookup" "$port" $'StatusX=150\r\nStatusY=90\r\n'
start_serving "$files_win\\a.txt"
check "the status window opens" drive wait 60000 NubrikForm "$title"
check "at the stored position 150,90" [ "$(position)" = "150,90" ]
check "minimized: the window leaves with the taskbar button" drive minimize "$title"
check "minimized: no status window on the screen" [ "$(drive count NubrikForm "$title")" = 0 ]
check "minimized: the program still serves" \
  cmp -s <(curl -sf --max-time 30 "http://127.0.0.1:$port/a.txt") "$work/files/a.txt"
check "restored from the taskbar button" drive restore "$title"
check "restored: the window is back" drive wait 10000 NubrikForm "$title"
check "restored: at 150,90 again" [ "$(position)" = "150,90" ]
check "minimized again" drive minimize "$title"
# Closed while minimized, it keeps the place it comes back to.
drive close "$title" >/dev/null || true
wait_for "$first" 30
check "ends with 0 ($status)" [ "$status" = 0 ]
check "the position is written back" [ "$(key StatusX),$(key StatusY)" = "150,90" ]

echo "--- the Address key: copied addresses carry its host and port, nothing is looked up"
closed_port="$(free_port)"
write_ini "http://127.0.0.1:$closed_port/ip.php" "$port" $'Address=files.example.org:8123\r\n'
start_serving "$files_win\\a.txt" "$files_win\\sub\\b.txt"
check "the status window opens without a lookup" drive wait 60000 NubrikForm "$title"
check "the server listens on the configured port" wait_listening "$port"
check "GET /sub/b.txt is byte-identical" \
  cmp -s <(curl -sf --max-time 30 "http://127.0.0.1:$port/sub/b.txt") "$work/files/sub/b.txt"
not_checked() { ! drive log "$title" | grep -q '^到達確認: '; }
check "a chosen address is not checked from outside" not_checked
check "copy all addresses chosen" drive copy-all "$title"
check "the clipboard holds the addresses with the chosen host and port" \
  [ "$(drive clipboard)" = $'http://files.example.org:8123/a.txt\nhttp://files.example.org:8123/sub/b.txt' ]
drive close "$title" >/dev/null || true
wait_for "$first" 30
check "ends with 0 ($status)" [ "$status" = 0 ]
check "the Address key stays as it was" [ "$(key Address)" = "files.example.org:8123" ]

echo "--- the Secret key: the index page and every address live under its token"
secret=Tok3n-for_the-invited-0
write_ini "$lookup" "$port" $'MakeIndex=1\r\nSecret='"$secret"$'\r\n'
start_serving "$files_win\\a.txt" "$files_win\\sub\\b.txt"
check "the status window opens" drive wait 60000 NubrikForm "$title"
check "the server listens" wait_listening "$port"
check "GET /TOKEN/sub/b.txt is byte-identical" \
  cmp -s <(curl -sf --max-time 30 "http://127.0.0.1:$port/$secret/sub/b.txt") "$work/files/sub/b.txt"
for path in / /a.txt "/$secret" "/${secret,,}/a.txt"; do
  check "$path gets 404" \
    [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 30 "http://127.0.0.1:$port$path")" = 404 ]
done
check "the index page under the token links below it" \
  grep -q "<a href=\"/$secret/sub/b.txt\">" <(curl -sf --max-time 30 "http://127.0.0.1:$port/$secret/")
check "copy all addresses chosen" drive copy-all "$title"
check "the clipboard holds the addresses under the token" \
  [ "$(drive clipboard)" = "http://127.0.0.1:$port/$secret/a.txt"$'\n'"http://127.0.0.1:$port/$secret/sub/b.txt" ]
sleep 1
log="$(drive log "$title")"
check "the log pane shows the request with the token hidden" \
  grep -qx "IP: 127.0.0.1 Method: GET Request: /\*\*\*/sub/b.txt" <<<"$log"
check "the log pane never shows the token" bash -c '! grep -qF -e "$1" <<<"$2"' _ "$secret" "$log"
check "behind the secret the check from outside still reaches the program" \
  [ "$(head -n 1 <<<"$log")" = "到達確認: OK 127.0.0.1:$port 外からこのプログラムに届きます" ]
drive close "$title" >/dev/null || true
wait_for "$first" 30
check "ends with 0 ($status)" [ "$status" = 0 ]
check "the Secret key stays as it was" [ "$(key Secret)" = "$secret" ]

echo "--- HTTPS from CertificateFile and KeyFile"
# A test CA and a certificate for 127.0.0.1 signed by it, the chain after the
# certificate, as a CA hands them out; a key of no certificate beside them.
tls="$work/tls"
mkdir -p "$tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=Nubrik test CA" -keyout "$tls/ca-key.pem" -out "$tls/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
  -keyout "$tls/key.pem" -out "$tls/server.csr" 2>/dev/null
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca-key.pem" \
  -CAcreateserial -days 2 -out "$tls/server.pem" \
  -extfile <(printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n') 2>/dev/null
cat "$tls/server.pem" "$tls/ca.pem" >"$tls/fullchain.pem"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tls/other-key.pem" 2>/dev/null
tls_win="Z:$(echo "$tls" | tr '/' '\\')"
write_ini "$lookup" "$port" "CertificateFile=$tls_win\\fullchain.pem"$'\r\n'"KeyFile=$tls_win\\key.pem"$'\r\n'
start_serving "$files_win\\a.txt" "$files_win\\photo.bin"
check "the status window opens" drive wait 60000 NubrikForm "$title"
check "the server listens" wait_listening "$port"
for file in a.txt photo.bin; do
  check "GET https://127.0.0.1/$file is byte-identical, the server verified against the test CA" \
    cmp -s <(curl -sf --max-time 30 --cacert "$tls/ca.pem" "https://127.0.0.1:$port/$file") \
    "$work/files/$file"
done
fingerprint() { openssl x509 -noout -fingerprint -sha256; }
served="$(openssl s_client -connect "127.0.0.1:$port" -alpn http/1.1 </dev/null 2>/dev/null)"
check "the served certificate is the one in CertificateFile" \
  [ "$(fingerprint <<<"$served")" = "$(fingerprint <"$tls/server.pem")" ]
check "with the chain after it" grep -q "^ 1 s:CN = Nubrik test CA" <<<"$served"
check "TLS 1.3 with ALPN http/1.1" \
  bash -c 'grep -q "^New, TLSv1.3" <<<"$1" && grep -q "^ALPN protocol: http/1.1" <<<"$1"' _ "$served"
check "a plain request from loopback is still served, not redirected" \
  cmp -s <(curl -sf --max-time 30 "http://127.0.0.1:$port/a.txt") "$work/files/a.txt"
check "copy all addresses chosen" drive copy-all "$title"
check "the clipboard holds https:// addresses" \
  [ "$(drive clipboard)" = "https://127.0.0.1:$port/a.txt"$'\n'"https://127.0.0.1:$port/photo.bin" ]
sleep 1
check "the log pane shows the requests over TLS" \
  grep -qx "IP: 127.0.0.1 Method: GET Request: /photo.bin" <<<"$(drive log "$title")"
drive close "$title" >/dev/null || true
wait_for "$first" 30
check "ends with 0 ($status)" [ "$status" = 0 ]

echo "--- a key that is not the certificate's: its message, and plain HTTP"
write_ini "$lookup" "$port" "CertificateFile=$tls_win\\fullchain.pem"$'\r\n'"KeyFile=$tls_win\\other-key.pem"$'\r\n'
start_nubrik "$files_win\\a.txt"
first=$started
check "the message names both files" \
  [ "$(drive box-text 60000 "$title")" = "鍵ファイル $tls_win\\other-key.pem は証明書ファイル $tls_win\\fullchain.pem の鍵ではありません。HTTPSなしで公開します" ]
dismiss "$title"
check "the status window opens" drive wait 60000 NubrikForm "$title"
check "the server listens" wait_listening "$port"
check "plain HTTP is served" \
  cmp -s <(curl -sf --max-time 30 "http://127.0.0.1:$port/a.txt") "$work/files/a.txt"
check "no TLS handshake succeeds" \
  bash -c '! curl -sf --max-time 30 --cacert "$1" "https://127.0.0.1:$2/a.txt" >/dev/null' _ "$tls/ca.pem" "$port"
drive close "$title" >/dev/null || true
wait_for "$first" 30
check "ends with 0 ($status)" [ "$status" = 0 ]

echo "--- a Secret that is no token: closed all the same, under a token made for the run"
write_ini "$lookup" "$port" $'Secret=short\r\n'
start_nubrik "$files_win\\a.txt"
first=$started
check "the message tells why the addresses change" \
  [ "$(drive box-text 60000 "$title")" = "設定ファイルの Secret が正しくありません (英数字、-、_ で22文字以上)。今回限りのトークンでアドレスを作ります" ]
dismiss "$title"
check "the status window opens" drive wait 60000 NubrikForm "$title"
check "the server listens" wait_listening "$port"
for path in /a.txt /short/a.txt; do
  check "$path gets 404" \
    [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 30 "http://127.0.0.1:$port$path")" = 404 ]
done
check "copy all addresses chosen" drive copy-all "$title"
made="$(drive clipboard)"
check "the copied address carries a token of 22 characters: $made" \
  grep -qx "http://127.0.0.1:$port/[A-Za-z0-9_-]\{22\}/a.txt" <<<"$made"
check "the copied address serves" \
  cmp -s <(curl -sf --max-time 30 "$made") "$work/files/a.txt"
drive close "$title" >/dev/null || true
wait_for "$first" 30
check "ends with 0 ($status)" [ "$status" = 0 ]

echo "--- start-up failures"
run_failure() {
  local what="$1" message="$2"
  shift 2
  start_nubrik "$@"
  local pid=$started
  check "$what: \"$message\"" [ "$(drive box-text 60000 "$title")" = "$message" ]
  check "$what: no status window" [ "$(drive count NubrikForm "$title")" = 0 ]
  check "$what: nothing listens" not_listening "$port"
  dismiss "$title"
  wait_for "$pid" 30
  check "$what: ends with 0 ($status)" [ "$status" = 0 ]
  check "$what: the position is written back" [ "$(key StatusX),$(key StatusY)" = "160,70" ]
}
write_ini "$lookup" "$port" $'StatusX=160\r\nStatusY=70\r\n'
run_failure "no accepted path" "公開するファイルがありません" "$files_win\\missing.txt" "$files_win"
closed_port="$(free_port)"
write_ini "http://127.0.0.1:$closed_port/ip.php" "$port" $'StatusX=160\r\nStatusY=70\r\n'
run_failure "failed lookup" "IPの取得に失敗しました" "$files_win\\a.txt"

echo "--- the port is in use"
port="$(free_port)"
# Another program holds the port on every address.
"$wine" "$build/tools/echo/nubrik-echo.exe" --address 0.0.0.0 --port "$port" >/dev/null 2>&1 &
holder=$!
pids+=("$holder")
wait_listening "$port" || true
write_ini "$lookup" "$port"
start_nubrik "$files_win\\a.txt"
first=$started
check "the error box names the bind failure" \
  [ "$(drive box-text 60000 "$title")" = "Could not bind socket. Address and port are already in use." ]
dismiss "$title"
check "the window opens all the same" drive wait 60000 NubrikForm "$title"
check "the program goes on without serving" kill -0 "$first"
drive close "$title" >/dev/null || true
wait_for "$first" 30
check "ends with 0 after closing ($status)" [ "$status" = 0 ]

echo "--- the port taken between its pick and the start: started again on another"
held="$port"
write_ini "$lookup" "$port"
start_serving "$files_win\\a.txt"
check "moved off the taken port $held to $port" [ "$port" != "$held" ]
check "the settings file names the new port" [ "$(key Port)" = "$port" ]
check "the moved copy serves" \
  cmp -s <(curl -sf --max-time 30 "http://127.0.0.1:$port/a.txt") "$work/files/a.txt"
drive close "$title" >/dev/null || true
wait_for "$first" 30
check "ends with 0 ($status)" [ "$status" = 0 ]
kill "$holder" 2>/dev/null || true

echo "windows-serve: $((SECONDS - started_at)) s"
report_checks windows-serve
