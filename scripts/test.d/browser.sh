#!/usr/bin/env bash
# The index page in a real browser: every link followed, every download exact.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build --preset linux --target serve_fixture >/dev/null
bash tests/browser/run.sh build/linux/tests/browser/serve_fixture
