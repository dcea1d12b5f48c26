#!/usr/bin/env bash
# Fuzzes request reading and DocumentPath for about a minute, starting from
# the committed corpus. Any crash, leak or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."

target="$(bash fuzz/request/build.sh)"
# New inputs go to a scratch folder, so the committed corpus stays as it is.
work=build/fuzz/corpus-request
mkdir -p "$work"
"$target" -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ "$work" fuzz/request/corpus
