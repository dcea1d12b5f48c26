#!/usr/bin/env bash
# Fuzzes both readers of the check from outside (the echo's of a request
# line, the program's of a report) for about 20 seconds; a reading that
# does not survive its own round trip fails too.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/fuzz.sh

fuzz_stage reach 20 1024 "the check's readers" \
  fuzz/reach/fuzz_reach.cpp tools/echo/echo_request.cpp reach/reach_exchange.cpp \
  common/port_number.cpp common/plain_numbers.cpp
