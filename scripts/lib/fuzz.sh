# The frame of a fuzz stage: one libFuzzer target built with ASan and UBSan
# and run for a while from its committed seeds. Any crash, leak, sanitizer
# report or trap the target sets fails the stage, with the reproducer kept.
#
# fuzz_stage NAME SECONDS MAX-LEN WHAT TARGET-SOURCE [SOURCE...]
#   builds build/fuzz-NAME/fuzz_NAME from the sources (paths from the project
#   root, which must be the current folder) and runs it on fuzz/NAME/corpus;
#   WHAT names what failed in the message.
fuzz_stage() {
  local name=$1 seconds=$2 max_len=$3 what=$4
  shift 4
  local out=build/fuzz-$name
  mkdir -p "$out/corpus"
  clang++ -std=c++20 -g -O1 -I. -Wall -Wextra -Werror \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "$@" -o "$out/fuzz_$name"
  # New inputs go to the working corpus; the committed seeds stay as they are.
  "$out/fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -artifact_prefix="$out/" "$out/corpus" "fuzz/$name/corpus" 2>"$out/fuzz.log" || {
    tail -n 60 "$out/fuzz.log"
    echo "fuzz-$name: $what failed; reproducer in $out/" >&2
    return 1
  }
  tail -n 2 "$out/fuzz.log"
}
