#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time from its
# seed corpus (fuzz/corpus/NAME/). Fails when a target finds a crash, a leak
# or undefined behaviour; the reproducer is left in the build directory.
#
#   scripts/fuzz.sh [seconds per target, default 60] [build directory]
#
# A debug build (at -O1) keeps the assertions of the library live.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=${2:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1
cmake --build "$dir" -j"$(nproc)"
status=0
for target in "$dir"/fuzz/zvfuzz_*; do
  name=${target##*/zvfuzz_}
  work="$dir/fuzz/run-$name"
  mkdir -p "$work/corpus"
  echo "fuzzing $name for ${seconds}s"
  # New inputs go to the work corpus; the checked-in seeds are only read.
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/" -print_final_stats=1 \
       "$work/corpus" $( [ -d "fuzz/corpus/$name" ] && echo "fuzz/corpus/$name" ) > "$work/log" 2>&1; then
    echo "fuzz target $name failed; see $work/log and the crash-* file there" >&2
    tail -n 40 "$work/log" >&2
    status=1
  fi
done
exit $status
