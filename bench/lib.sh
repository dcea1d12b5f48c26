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
