#!/usr/bin/env bash
# The whole test suite: installs what it needs, then builds and tests every
# configuration. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Nothing that the tests start may reach this machine's real router: a copy
# of the program that would map a port there refuses to, loudly.
export NUBRIK_NO_ROUTER=1

for preset in linux linux-asan linux-tsan; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "=== $(basename "$extra" .sh)"
  bash "$extra"
done

echo "All test stages passed."
