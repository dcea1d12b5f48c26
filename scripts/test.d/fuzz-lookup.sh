#!/usr/bin/env bash
# Fuzzes the address lookup's response reader for about 30 seconds.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/fuzz.sh

fuzz_stage lookup 30 4096 "the response reader" \
  fuzz/lookup/fuzz_response.cpp client/http_client_response.cpp common/percent_encoding.cpp \
  platform/ascii_text.cpp
