#!/usr/bin/env bash
# The release files: scripts/package.sh from the builds that the suite makes
# anyway (the `linux` preset, and the `windows-x86` program that windows.sh
# builds too), then the packages checked as a user gets them.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/package.sh
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux/CMakeCache.txt)
bash tests/packaging/packages_test.sh build/packages "$version" .
