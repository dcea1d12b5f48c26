#!/usr/bin/env bash
# Builds the request-reading fuzz target with clang's libFuzzer and the
# address and undefined-behaviour sanitizers into build/fuzz/.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/build/fuzz"
mkdir -p "$out"
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Wall -Wextra -Werror -I"$root" \
  "$root/fuzz/request/fuzz_request.cpp" \
  "$root/http/request_reader.cpp" \
  "$root/http/document_path.cpp" \
  "$root/http/byte_range.cpp" \
  "$root/http/file_validators.cpp" \
  "$root/common/percent_encoding.cpp" \
  "$root/platform/ascii_text.cpp" \
  "$root/platform/posix/text_posix.cpp" \
  -o "$out/fuzz_request"
echo "$out/fuzz_request"
