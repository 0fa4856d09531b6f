#!/usr/bin/env bash
# Installs what is missing, checks that every C++ file is formatted, then
# builds (warnings are errors) and runs the whole test suite in a plain
# build, an address/undefined-sanitizer build and a thread-sanitizer build
# (ZV_TSAN=0 skips it), and runs the fuzz targets for a bounded time
# (ZV_FUZZ_SECONDS, default 60; 0 skips them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/format-check.sh
jobs=$(nproc)
run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DZV_WERROR=ON "$@"
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 300
}
run build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
run build-asan -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=address
if [ "${ZV_TSAN:-1}" = 1 ]; then
  run build-tsan -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=thread
fi
fuzz_seconds=${ZV_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" -gt 0 ]; then
  scripts/fuzz.sh "$fuzz_seconds" build-fuzz
fi
