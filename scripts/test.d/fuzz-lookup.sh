#!/usr/bin/env bash
# Builds the address lookup's response-reader fuzz target with libFuzzer,
# ASan and UBSan, and runs it for about 30 seconds. Any crash, leak or
# sanitizer report fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=build/fuzz-lookup
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -I. -Wall -Wextra -Werror \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  fuzz/lookup/fuzz_response.cpp common/http_client_response.cpp common/percent_encoding.cpp \
  platform/ascii_text.cpp \
  -o "$out/fuzz_response"

# New inputs go to the working corpus; the committed seeds stay as they are.
"$out/fuzz_response" -max_total_time=30 -max_len=4096 -timeout=10 \
  -artifact_prefix="$out/" "$out/corpus" fuzz/lookup/corpus 2>"$out/fuzz.log" || {
  tail -n 60 "$out/fuzz.log"
  echo "fuzz-lookup: the response reader failed; reproducer in $out/" >&2
  exit 1
}
tail -n 2 "$out/fuzz.log"
