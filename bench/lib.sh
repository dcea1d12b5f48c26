# What the benchmark scripts share. Source it after setting `root`.

# The program measured here runs on this machine's own network: it must not
# reach the real router (its settings turn mapping off; this makes a copy
# that would map anyway refuse, loudly).
export NUBRIK_NO_ROUTER=1

# require_tools TOOL...: ends the script with a hint when one is missing
# (nginx lives in /usr/sbin, which a user's PATH may lack).
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
  done
}

# select_build: sets `build` to NUBRIK_BUILD_DIR, an existing build (release
# with debug info) to measure, or else builds the linux preset's program and
# echo service and takes that.
select_build() {
  build=${NUBRIK_BUILD_DIR:-}
  if [ -z "$build" ]; then
    build=$root/build/linux
    (
      cd "$root"
      cmake --preset linux >/dev/null
      cmake --build --preset linux --target nubrik nubrik-echo >/dev/null
    )
  fi
}

# make_work_folder NAME: sets `work` to a new folder under /tmp. When the
# script ends, every process in `pids` is stopped and the folder removed.
make_work_folder() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  chmod 755 "$work"
  pids=()
  trap cleanup_work_folder EXIT
}
cleanup_work_folder() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# rate_of_200s CONNECTIONS URL -> "answers-200/s errors": wrk (1 thread,
# "Connection: close") for `duration` seconds. Only answers 200 count, since
# a server out of descriptors or refusing answers 500 or 503 quickly; the
# errors are socket errors and answers other than 2xx. WRK_PRELOAD, when
# set, is preloaded into wrk (bind_source.so, for another source address).
rate_of_200s() {
  local out total seconds errors non2xx
  out=$(LD_PRELOAD=${WRK_PRELOAD:-} wrk -t1 -c"$1" -d"${duration}s" --timeout 5s \
    -H "Connection: close" "$2" 2>&1) || true
  read -r total seconds < <(awk '/requests in/ {gsub(",", ""); sub("s$", "", $4); print $1, $4}' <<<"$out") || true
  errors=$(awk '/Socket errors:/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  if [ -z "${total:-}" ]; then
    echo "0 no-connection"  # wrk could not connect at all
    return
  fi
  awk -v t="$total" -v n="${non2xx:-0}" -v s="$seconds" -v e="${errors:-0}" \
    'BEGIN {printf "%.0f %d\n", (t - n) / s, e + n}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# run_wrk CONNECTIONS URL -> "requests/s errors p99-ms": closed connections
# (each request its own) for `duration` seconds; errors are socket errors
# and answers other than 2xx.
run_wrk() {
  local out
  # A short warm-up, then the measured load.
  wrk -t2 -c"$1" -d2s --timeout 5s -H "Connection: close" "$2" >/dev/null 2>&1 || true
  out=$(wrk -t2 -c"$1" -d"${duration}s" --timeout 5s --latency -H "Connection: close" "$2" 2>&1)
  local rps errors non2xx p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  errors=$(awk '/Socket errors:/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  # "99%  12.34ms" in the latency distribution; wrk writes us, ms, s or m.
  p99=$(awk '$1 == "99%" {
      value = $2 + 0; unit = $2; sub(/^[0-9.]+/, "", unit)
      scale = unit == "us" ? 0.001 : unit == "s" ? 1000 : unit == "m" ? 60000 : 1
      printf "%.2f", value * scale }' <<<"$out")
  echo "${rps:-0} $((${errors:-0} + ${non2xx:-0})) ${p99:-0}"
}
