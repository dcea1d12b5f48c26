#!/usr/bin/env bash
# Fuzzes the ACME transport's response parser and URL splitter for about 20 seconds.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/fuzz.sh

fuzz_stage acme 20 4096 "the ACME transport's parser" \
  fuzz/acme/fuzz_acme_response.cpp acme/http_message.cpp
