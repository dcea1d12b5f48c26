#!/usr/bin/env bash
# Fuzzes request reading and DocumentPath for about a minute, starting from
# the committed corpus. Any crash, leak or sanitizer report fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."

target="$(bash fuzz/request/build.sh)"
# New inputs go to the working corpus; the committed seeds stay as they are.
work=build/fuzz/corpus-request
mkdir -p "$work"
"$target" -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ "$work" fuzz/request/corpus 2>build/fuzz/fuzz-request.log || {
  tail -n 60 build/fuzz/fuzz-request.log
  echo "fuzz-request: request reading failed; reproducer in build/fuzz/" >&2
  exit 1
}
grep -E '^stat::(number_of_executed_units|new_units_added)' build/fuzz/fuzz-request.log
