#!/usr/bin/env bash
# The release files as a user gets them: the Debian package unpacked and its
# programs run, its files where the FHS puts them, its Depends covering what
# the programs link, no lintian error; the Windows zip with a 32-bit program
# that needs only the system's DLLs and a README that names every setting;
# one version everywhere; checksums that hold.
#
# usage: packages_test.sh PACKAGE-DIR VERSION SOURCE-DIR
set -uo pipefail

PACKAGES=$(realpath "$1")
VERSION=$2
SOURCE=$(realpath "$3")
DEB=$PACKAGES/nubrik_${VERSION}_amd64.deb
ZIP=$PACKAGES/nubrik-${VERSION}-windows.zip
export LC_ALL=C.UTF-8

WORK=$(mktemp -d /tmp/nubrik-packages.XXXXXX)
ECHO_PID=""
cleanup() {
  [ -z "$ECHO_PID" ] || kill "$ECHO_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

source "$(dirname "$0")/../support/checks.sh"

# Every key that the settings file is read for, as the code names it.
SETTINGS_KEYS=$(grep -rhoE 'Read(String|Integer|Bool|OptionalString)\("[A-Za-z]+"' "$SOURCE/common" "$SOURCE/app" |
  sed -E 's/.*"(.*)"/\1/' | sort -u)

begin "the three files, named with version $VERSION, and their checksums"
check "exactly the packages and SHA256SUMS: $(ls "$PACKAGES" | tr '\n' ' ')" \
  [ "$(ls "$PACKAGES")" = "$(printf '%s\n' SHA256SUMS "$(basename "$ZIP")" "$(basename "$DEB")" | sort)" ]
check "SHA256SUMS names both packages" \
  [ "$(awk '{print $2}' "$PACKAGES/SHA256SUMS" | sort)" = "$(printf '%s\n' "$(basename "$ZIP")" "$(basename "$DEB")" | sort)" ]
check "SHA256SUMS holds" bash -c "cd '$PACKAGES' && sha256sum --quiet -c SHA256SUMS"
end

begin "the .deb: fields, and exactly the programs and their documents where the FHS puts them"
check "Package" [ "$(dpkg-deb -f "$DEB" Package)" = nubrik ]
check "Version" [ "$(dpkg-deb -f "$DEB" Version)" = "$VERSION" ]
check "Architecture" [ "$(dpkg-deb -f "$DEB" Architecture)" = amd64 ]
dpkg-deb -c "$DEB" >"$WORK/contents"
files=$(awk '$1 !~ /^d/ {print $1, $2, $6}' "$WORK/contents" | sort)
expected=$(sort <<'EOF'
-rwxr-xr-x root/root ./usr/bin/nubrik
-rwxr-xr-x root/root ./usr/bin/nubrik-echo
-rw-r--r-- root/root ./usr/share/doc/nubrik/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/nubrik/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/nubrik/copyright
-rw-r--r-- root/root ./usr/share/man/man1/nubrik-echo.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/nubrik.1.gz
-rw-r--r-- root/root ./usr/share/lintian/overrides/nubrik
EOF
)
check "the files, their modes and owners: $(diff <(echo "$expected") <(echo "$files") | tr '\n' ' ')" \
  [ "$files" = "$expected" ]
check "every folder is root's and 0755" \
  [ -z "$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' "$WORK/contents")" ]
end

begin "the .deb: lintian finds no error"
lintian --fail-on error "$DEB" >"$WORK/lintian" 2>&1
status=$?
check "lintian status $status: $(grep -E '^[EW]:' "$WORK/lintian" | tr '\n' ' ')" [ "$status" -eq 0 ]
end

mkdir -p "$WORK/root"
dpkg-deb -x "$DEB" "$WORK/root"
BIN=$WORK/root/usr/bin

begin "the .deb: its copyright carries the notice of each library compiled into nubrik"
for name in miniupnpc nlohmann-json; do
  check "Upstream-Name: $name" grep -qx "Upstream-Name: $name" "$WORK/root/usr/share/doc/nubrik/copyright"
done
end

begin "the .deb: Depends names the package of every library the programs link"
depends=$(dpkg-deb -f "$DEB" Depends)
depended=$(tr ',|' '\n\n' <<<"$depends" | sed -E 's/^ +//; s/[ (].*//')
for program in "$BIN/nubrik" "$BIN/nubrik-echo"; do
  libraries=$(objdump -p "$program" | awk '$1 == "NEEDED" {print $2}')
  check "$(basename "$program") links libraries" [ -n "$libraries" ]
  for library in $libraries; do
    # The amd64 copy: lib32 and i386 packages may hold one of the same name.
    owner=$(dpkg -S "*/x86_64-linux-gnu/$library" 2>/dev/null | head -n 1 | sed -E 's/[:,].*//')
    check "$library comes from a package ('$owner')" [ -n "$owner" ]
    check "Depends ($depends) names $owner for $library" grep -qxF "$owner" <<<"$depended"
  done
done
# What apt would do with it on this machine: its Depends can be met.
check "apt-get install --simulate takes it" \
  bash -c "apt-get install --simulate '$DEB' 2>/dev/null | grep -q '^Inst nubrik '"
end

begin "the .deb unpacked: the programs run, the manual pages render"
check "nubrik --version" [ "$("$BIN/nubrik" --version)" = "Nubrik Version $VERSION" ]
check "nubrik --help names --port" bash -c "'$BIN/nubrik' --help | grep -q -- --port"
check "nubrik-echo --help names --port" bash -c "'$BIN/nubrik-echo' --help 2>&1 | grep -q -- --port"
"$BIN/nubrik-echo" --address 127.0.0.1 --port 0 >"$WORK/echo.out" 2>&1 &
ECHO_PID=$!
wait_for "grep -q '^listening on ' '$WORK/echo.out'" 5
port=$(sed -n 's/^listening on 127\.0\.0\.1://p' "$WORK/echo.out")
check "nubrik-echo listens ($(cat "$WORK/echo.out"))" [ -n "$port" ]
check "nubrik-echo answers GET /ip.php with the caller's address" \
  [ "$(curl -s --max-time 5 "http://127.0.0.1:$port/ip.php")" = 127.0.0.1 ]
kill "$ECHO_PID"
wait "$ECHO_PID" 2>/dev/null
ECHO_PID=""
for page in nubrik nubrik-echo; do
  rendered=$(MANWIDTH=80 man -l "$WORK/root/usr/share/man/man1/$page.1.gz" 2>&1)
  check "man -l $page.1.gz: its NAME line" grep -qE "^ +$page - " <<<"$rendered"
  check "man -l $page.1.gz: version $VERSION at its foot" \
    grep -qE "^Nubrik $VERSION " <<<"$(tail -n 1 <<<"$rendered")"
done
check "changelog.gz names version $VERSION" \
  bash -c "zcat '$WORK/root/usr/share/doc/nubrik/changelog.gz' | head -n 1 | grep -qF 'nubrik ($VERSION)'"
end

# Installed in /usr/local/bin, where a user may not write, the program keeps
# its settings in the user's configuration folder. A private mount namespace
# lends it a /usr/local/bin of its own, so nothing of the machine's changes.
begin "installed: the settings mode saves in the user's configuration folder"
if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
  echo "skipped: $current (needs root and unshare --mount)"
else
  mkdir -p "$WORK/run" "$WORK/home"
  chmod 700 "$WORK/run"
  printf 'http://127.0.0.1:9/ip.php\n8123\ny\nn\nOK\n' |
    env -u XDG_CONFIG_HOME HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" unshare --mount \
      sh -c 'mount -t tmpfs tmpfs /usr/local/bin && cp "$1" /usr/local/bin/nubrik || exit 99
             /usr/local/bin/nubrik
             status=$?
             ls -A /usr/local/bin >"$2"
             exit $status' sh "$BIN/nubrik" "$WORK/beside" >"$WORK/settings.out" 2>&1
  status=$?
  saved=$WORK/home/.config/nubrik/nubrik.ini
  check "status $status: $(cat "$WORK/settings.out")" [ "$status" -eq 0 ]
  check "saved to ~/.config/nubrik/nubrik.ini" grep -qx 'Port=8123' "$saved"
  check "the folder is the user's alone" [ "$(stat -c %a "$(dirname "$saved")")" = 700 ]
  check "nothing written beside the program: $(cat "$WORK/beside" | tr '\n' ' ')" \
    [ "$(cat "$WORK/beside")" = nubrik ]
fi
end

begin "the zip: exactly nubrik.exe, README.txt and the embedded libraries' copyright in one folder"
check "its entries: $(unzip -Z1 "$ZIP" | tr '\n' ' ')" \
  [ "$(unzip -Z1 "$ZIP" | sort)" = "$(printf 'nubrik-%s-windows/%s\n' "$VERSION" README.txt \
    "$VERSION" miniupnpc-copyright.txt "$VERSION" nlohmann-json-copyright.txt "$VERSION" nubrik.exe \
    "$VERSION" openssl-copyright.txt)" ]
unzip -q "$ZIP" -d "$WORK/zip"
# Each notice: its file, the library's name in it, words of its licence.
while read -r notice name licence; do
  NOTICE=$WORK/zip/nubrik-$VERSION-windows/$notice
  check "$notice names the library" grep -q "^Upstream-Name: $name"$'\r$' "$NOTICE"
  check "and holds its licence" grep -q "$licence" "$NOTICE"
  check "with CR LF line ends" [ "$(grep -c $'\r$' "$NOTICE")" = "$(wc -l <"$NOTICE")" ]
done <<'NOTICES'
miniupnpc-copyright.txt miniupnpc Redistributions in binary form
openssl-copyright.txt OpenSSL Apache License
nlohmann-json-copyright.txt nlohmann-json Permission is hereby granted
NOTICES
end

# The DLLs that every Windows from XP on has in its system folder; a DLL of
# the compiler's runtime (libstdc++, libgcc, winpthread) would be missing on
# a bare Windows.
SYSTEM_DLLS="advapi32 bcrypt comctl32 comdlg32 crypt32 dnsapi gdi32 imm32 iphlpapi kernel32 msvcrt mswsock
ntdll ole32 oleaut32 rpcrt4 secur32 shell32 shlwapi user32 userenv uxtheme version winmm ws2_32"
begin "the zip: nubrik.exe is a 32-bit x86 program that imports only system DLLs"
EXE=$WORK/zip/nubrik-$VERSION-windows/nubrik.exe
i686-w64-mingw32-objdump -p "$EXE" >"$WORK/pe" 2>&1
check "PE for i386" grep -q 'file format pei-i386' "$WORK/pe"
check "PE32, not PE32+" grep -qE '^Magic[[:space:]]+010b' "$WORK/pe"
check "a Windows GUI program" grep -qE '^Subsystem[[:space:]]+00000002' "$WORK/pe"
dlls=$(awk '/DLL Name:/ {print tolower($3)}' "$WORK/pe" | sed 's/\.dll$//')
check "it imports DLLs" [ -n "$dlls" ]
for dll in $dlls; do
  check "$dll.dll is a system DLL" grep -qw "$dll" <<<"$SYSTEM_DLLS"
done
end

begin "the zip: README.txt is Japanese text for Notepad that names every setting"
README=$WORK/zip/nubrik-$VERSION-windows/README.txt
check "starts with the UTF-8 byte-order mark" [ "$(head -c 3 "$README" | od -An -tx1 | tr -d ' ')" = efbbbf ]
check "every line ends in CR LF" [ "$(grep -c $'\r$' "$README")" = "$(wc -l <"$README")" ]
check "names the version" grep -q "Nubrik $VERSION" "$README"
check "names the settings file nubrik.ini and its [Server] section" \
  bash -c "grep -q 'nubrik\.ini' '$README' && grep -qF '[Server]' '$README'"
for key in $SETTINGS_KEYS PortMapping; do
  check "names the key $key" grep -qw "$key" "$README"
done
end

report_cases
