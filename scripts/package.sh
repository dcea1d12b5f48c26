#!/usr/bin/env bash
# Makes the release files in build/packages/:
#   nubrik_VERSION_amd64.deb     the Debian package (the `linux` preset's build)
#   nubrik-VERSION-windows.zip   nubrik.exe for Windows (the `windows-x86` build)
#   SHA256SUMS                   the checksums of both
# Builds only what the packages hold, in the presets' build folders, so a
# build that is already there is reused; VERSION is the project's, from
# CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

out=build/packages
rm -rf "$out"
mkdir -p "$out"

# package PRESET TARGET...: builds the targets and lets CPack make the
# preset's package from its install rules.
package() {
  local preset=$1
  shift
  echo "--- $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target "$@"
  local work="build/$preset/cpack"
  rm -rf "$work"
  cpack --config "build/$preset/CPackConfig.cmake" -B "$work" >/dev/null
  find "$work" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.zip' \) -exec mv -t "$out" {} +
}

package linux nubrik nubrik-echo nubrik_documents
package windows-x86 nubrik

(cd "$out" && sha256sum -- *.deb *.zip >SHA256SUMS)
echo "--- written to $out:"
ls -l "$out"
