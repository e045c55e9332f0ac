#!/usr/bin/env bash
# Builds and runs the test suites of the named configurations (CMake presets), in the
# order given; with none, all five in this order:
#   linux    the optimised Linux build
#   asan     AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan     ThreadSanitizer
#   windows  the Windows build (mingw-w64), its tests under Wine
#   fuzz     the archive reader, extraction and the stream decoder under libFuzzer, 20 seconds
#            each, and our encoder against zlib, 30 seconds
# Installs first what the named presets need and is missing (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")"

all=(linux asan tsan windows fuzz)

usage() {
  echo "usage: $0 [PRESET...]   PRESET: ${all[*]} (all five when none is named)" >&2
  exit "$1"
}

presets=("$@")
((${#presets[@]})) || presets=("${all[@]}")
native=0 windows=0
for p in "${presets[@]}"; do
  case $p in
    -h | --help) usage 0 ;;
    linux | asan | tsan | fuzz) native=1 ;;
    windows) windows=1 ;;
    *) echo "test.sh: unknown preset '$p'" >&2; usage 2 ;;
  esac
done

if ((native && windows)); then
  scripts/install-deps.sh all
elif ((windows)); then
  scripts/install-deps.sh windows
else
  scripts/install-deps.sh native
fi

jobs=$(nproc)
for preset in "${presets[@]}"; do
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
