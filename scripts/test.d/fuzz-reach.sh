#!/usr/bin/env bash
# Builds the check from outside's fuzz target (the echo's reading of a
# request line, the program's reading of a report) with libFuzzer, ASan and
# UBSan, and runs it for about 20 seconds. Any crash, leak, sanitizer report
# or broken round trip fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=build/fuzz-reach
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -I. -Wall -Wextra -Werror \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  fuzz/reach/fuzz_reach.cpp tools/echo/echo_request.cpp common/reach_exchange.cpp \
  common/port_number.cpp \
  -o "$out/fuzz_reach"

# New inputs go to the working corpus; the committed seeds stay as they are.
"$out/fuzz_reach" -max_total_time=20 -max_len=1024 -timeout=10 \
  -artifact_prefix="$out/" "$out/corpus" fuzz/reach/corpus 2>"$out/fuzz.log" || {
  tail -n 60 "$out/fuzz.log"
  echo "fuzz-reach: the check's readers failed; reproducer in $out/" >&2
  exit 1
}
tail -n 2 "$out/fuzz.log"
