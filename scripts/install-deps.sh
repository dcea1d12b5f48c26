#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian machine.
# Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev googletest
  libqrencode-dev libminiupnpc-dev libssl-dev openssl
  curl wget nginx-light wrk procps iproute2 zbar-tools python3
  nftables miniupnpd miniupnpd-nftables miniupnpc
  chromium libnss3-tools
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64
  xvfb xauth imagemagick fonts-ipafont-gothic fonts-wine locales
  dpkg-dev lintian man-db unzip binutils-mingw-w64-i686 perl
  nlohmann-json3-dev pebble
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  # The tests start miniupnpd themselves, inside network namespaces, with a
  # configuration of their own; its package must neither ask its questions
  # nor start the daemon as a system service on this machine.
  echo 'miniupnpd miniupnpd/start_daemon boolean false' |
    "${sudo_cmd[@]}" debconf-set-selections
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

# The Windows build compiles libminiupnpc and OpenSSL from Debian's own
# source packages (cmake/debian_source_mingw.cmake fetches them with apt-get
# source; OpenSSL's Configure is a perl script), so apt needs a
# deb-src entry for bookworm, on the mirror that the deb entries use.
# (Captured first: with pipefail, apt-cache cut short by grep -q would fail.)
sources=$(apt-cache showsrc miniupnpc 2>/dev/null || true)
if ! grep -q '^Package: miniupnpc' <<<"$sources"; then
  mirror=$(apt-cache policy | awk '$3 == "bookworm/main" { print $2; exit }')
  mirror=${mirror:-http://deb.debian.org/debian}
  echo "Adding the source packages of bookworm from $mirror"
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$mirror" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/nubrik-deb-src.sources >/dev/null
  "${sudo_cmd[@]}" apt-get update -qq
fi

# wine32 runs the Windows download itself, the i686 nubrik.exe, in the
# tests (scripts/test.d/windows-zip.sh), where this kernel runs 32-bit
# programs at all: some kernels are built without that, and some virtual
# machines turn it off. Neither that nor a failed install fails this script:
# the stage then says in one line that it was skipped.
source "$(dirname "$0")/lib/ia32.sh"
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
  if ! kernel_runs_32bit; then
    echo "Not installing wine32: this kernel does not run 32-bit programs"
  else
    echo "Installing: wine32:i386"
    if ! { dpkg --print-foreign-architectures | grep -qx i386 ||
      "${sudo_cmd[@]}" dpkg --add-architecture i386; } ||
      ! "${sudo_cmd[@]}" apt-get update -qq ||
      ! DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        wine32:i386 >/dev/null; then
      echo "wine32:i386 could not be installed; the Windows download is not run in the tests"
    fi
  fi
fi

# Whatever the package did, no system service of miniupnpd may run here: it
# would answer port-mapping requests from this machine's real network.
if [ -e /etc/init.d/miniupnpd ] || [ -e /lib/systemd/system/miniupnpd.service ]; then
  if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --now miniupnpd.service >/dev/null 2>&1 || true
  else
    "${sudo_cmd[@]}" update-rc.d miniupnpd disable >/dev/null 2>&1 || true
    if [ -s /run/miniupnpd.pid ]; then
      "${sudo_cmd[@]}" /etc/init.d/miniupnpd stop >/dev/null 2>&1 || true
    fi
  fi
fi

# Code page 932 under wine needs the Japanese UTF-8 locale.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf8$'; then
  "${sudo_cmd[@]}" sed -i 's/^# *ja_JP.UTF-8 UTF-8/ja_JP.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

# Node.js with npm drives the browser test (playwright-core with the system's
# Chromium; no browser is ever downloaded).
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq nodejs npm >/dev/null
fi

# playwright-core for the browser tests: the index-page test and the HTTPS
# homenet test (which runs inside its namespaces, where no registry is
# reachable, so it is fetched here, before any test runs).
browser_dir="$(dirname "$0")/../tests/browser"
if [ ! -d "$browser_dir/node_modules/playwright-core" ]; then
  (cd "$browser_dir" && npm install --no-audit --no-fund --silent)
fi
