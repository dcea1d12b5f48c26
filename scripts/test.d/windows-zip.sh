#!/usr/bin/env bash
# The Windows download as people get it: the zip's own nubrik.exe (the i686
# build, packed by the CPack rules of scripts/package.sh) runs under wine32
# in a 32-bit prefix and serves a file over loopback, which curl downloads
# byte for byte. The settings file beside it points GetIPURL at nubrik-echo
# on loopback and turns port mapping off. Skipped, in one line that says
# why, where this kernel does not run 32-bit programs or wine32 is missing
# (scripts/install-deps.sh installs it wherever the kernel runs them).
#
# Reuses the zip of the packages stage when it holds the program as built
# now, else packs one from the windows-x86 build (built here if need be).
set -euo pipefail
cd "$(dirname "$0")/../.."
started_at=$SECONDS

source scripts/lib/ia32.sh
mkdir -p build
if ! kernel_runs_32bit build; then
  echo "windows-zip: skipped: this kernel does not run 32-bit programs, so wine32 cannot start the zip's nubrik.exe"
  exit 0
fi
if [ ! -x /usr/lib/wine/wine ]; then
  echo "windows-zip: skipped: wine32 is not installed (no /usr/lib/wine/wine; scripts/install-deps.sh installs it)"
  exit 0
fi

source scripts/lib/release.sh
[ -f build/windows-x86/CMakeCache.txt ] || cmake --preset windows-x86 >/dev/null
cmake --build --preset windows-x86 --target nubrik >/dev/null
zip=""
[ ! -d build/packages ] || zip=$(find build/packages -maxdepth 1 -name 'nubrik-*-windows.zip' | head -n 1)
if [ -z "$zip" ] || [ build/windows-x86/app/win32/nubrik.exe -nt "$zip" ]; then
  rm -rf build/windows-x86/zip
  release_package windows-x86 build/windows-x86/zip nubrik >/dev/null
  zip=$(find build/windows-x86/zip -maxdepth 1 -name 'nubrik-*-windows.zip' | head -n 1)
fi
echo "--- the program of $zip"
[ -f build/linux/CMakeCache.txt ] || cmake --preset linux >/dev/null
cmake --build --preset linux --target nubrik-echo >/dev/null

export WINEARCH=win32
WINEPREFIX="${NUBRIK_ZIP_WINEPREFIX:-$PWD/build/windows-x86/wineprefix-zip}"
wine_loader=/usr/lib/wine/wine
source scripts/lib/wine-session.sh
source scripts/lib/echo.sh
source scripts/lib/ports.sh

open_session $((900 + $$ % 300))

work="$PWD/build/windows-x86/zip-e2e"
rm -rf "$work"
mkdir -p "$work/files"
unzip -q "$zip" -d "$work"
app_dir=$(find "$work" -maxdepth 1 -type d -name 'nubrik-*-windows' | head -n 1)
head -c 1000000 /dev/urandom >"$work/files/photo.bin"

start_echo build/linux/tools/echo/nubrik-echo "$work/echo.log" --address 127.0.0.1 ||
  { echo "FAIL nubrik-echo did not start: $(cat "$work/echo.log")"; exit 1; }
pids+=("$echo_pid")
# A port outside the range of connections' own ports (ports.sh): no
# connection takes it while wine starts.
port=$(quiet_port)
printf '[Server]\r\nGetIPURL=http://127.0.0.1:%s/ip.php\r\nPort=%s\r\nPortMapping=0\r\n' \
  "$echo_port" "$port" >"$app_dir/nubrik.ini"

# Whether something accepts connections on loopback port $1.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_listening() {
  for _ in $(seq 600); do
    listening "$1" && return 0
    sleep 0.1
  done
  return 1
}

start_nubrik "Z:$(tr '/' '\\' <<<"$work/files/photo.bin")"
check "the zip's nubrik.exe runs under wine32 and listens on port $port" wait_listening "$port"
check "GET /photo.bin from it is byte-identical" \
  cmp -s <(curl -sf --max-time 30 "http://127.0.0.1:$port/photo.bin") "$work/files/photo.bin"

echo "windows-zip: $((SECONDS - started_at)) s"
report_checks windows-zip
