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

source scripts/lib/release.sh
echo "--- linux"
release_package linux "$out" nubrik nubrik-echo nubrik_documents
echo "--- windows-x86"
release_package windows-x86 "$out" nubrik

(cd "$out" && sha256sum -- *.deb *.zip >SHA256SUMS)
echo "--- written to $out:"
ls -l "$out"
