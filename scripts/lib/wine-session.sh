# Shared by the end-to-end stages that drive nubrik.exe under wine and Xvfb.
# Source it after setting WINEPREFIX (and, for 32-bit programs, WINEARCH=win32
# and wine_loader=/usr/lib/wine/wine, wine32's loader; wine64's is the
# default); set `driver` (the gui_driver.exe path) and `app_dir` (where
# nubrik.exe is) before using them.

wine=${wine_loader:-/usr/lib/wine/wine64}
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver64
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=ja_JP.UTF-8
# No copy started here may reach this machine's real router (the settings
# files turn mapping off; this makes one that would map anyway refuse).
export NUBRIK_NO_ROUTER=1

# Starts Xvfb on the first free display from $1 on and exports DISPLAY.
start_display() {
  display="$1"
  while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
}

# Makes the prefix if this stage runs first, then starts a display of our
# own from $1 on. Wine makes windows only on the display its prefix came up
# with, so it first waits until no earlier run is left in the prefix.
open_session() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "--- creating the wine prefix"
    "$wine" wineboot -i >/dev/null 2>&1
  fi
  "$wineserver" -w 2>/dev/null || true
  start_display "$1"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  # Windows made without a display are never shown: say so here, not by
  # every check after.
  if [ ! -e "/tmp/.X11-unix/X$display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "FAIL Xvfb did not start on :$display"
    exit 1
  fi
  # Xvfb has no window manager: wine draws the frames and captions itself,
  # the title bars' buttons with its own Marlett font (fonts-wine). This wine
  # does not look in the folder that package fills, so the prefix's font
  # folder gets links to them.
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  mkdir -p "$fonts"
  for font in /usr/share/wine/fonts/*.ttf; do
    [ -e "$font" ] && ln -sf "$font" "$fonts/"
  done
  # The windows' font is not installed; the IPA font of the same kind
  # stands in.
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'ＭＳ Ｐゴシック' /d IPAPGothic /f \
    >/dev/null 2>&1
}

# Starts nubrik.exe in $app_dir with the given arguments; its pid in $started.
start_nubrik() {
  (cd "$app_dir" && exec "$wine" nubrik.exe "$@") >/dev/null 2>&1 &
  started=$!
  pids+=("$started")
}

# Saves the window of class $1 and caption $2, with a margin of the desktop
# around it, as $3.
screenshot() {
  local width height left top
  read -r width height left top < <(drive rect "$1" "$2" | tr 'x+' '  ')
  import -display "$DISPLAY" -window root \
    -crop "$((width + 40))x$((height + 40))+$((left - 20))+$((top - 20))" +repage "$3"
  echo "screenshot: $3"
}

# Ends stage $1 with the count of failed checks.
report_checks() {
  if [ "$failures" -gt 0 ]; then
    echo "$1: $failures check(s) failed"
    exit 1
  fi
  echo "$1: all checks passed"
}

failures=0
pids=()
xvfb_pid=""
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap finish EXIT

check() {
  local what="$1"
  shift
  if "$@"; then
    echo "ok   $what"
  else
    echo "FAIL $what"
    failures=$((failures + 1))
  fi
}

drive() { timeout 90 "$wine" "$driver" "$@" 2>/dev/null | tr -d '\r'; }

# Waits for a started copy to end; its status in $status.
wait_for() {
  local pid="$1" seconds="$2"
  for _ in $(seq $((seconds * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    status=timeout
  else
    status=0
    wait "$pid" || status=$?
  fi
}
