# Making a release file, for scripts/package.sh and the stages that test
# what people download. Run from the project root. Source it.

# release_package PRESET OUT TARGET...: builds the targets in the preset's
# build folder (a build already there is reused) and lets CPack make the
# preset's package from its install rules into the folder OUT.
release_package() {
  local preset=$1 out=$2
  shift 2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target "$@"
  local work="build/$preset/cpack"
  rm -rf "$work"
  cpack --config "build/$preset/CPackConfig.cmake" -B "$work" >/dev/null
  mkdir -p "$out"
  find "$work" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.zip' \) -exec mv -t "$out" {} +
}
