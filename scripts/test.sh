#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice:
# a plain build and an address/undefined-sanitizer build; with
# ZV_TSAN=1 a thread-sanitizer build of the concurrency tests as well.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 300
}
run build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
run build-asan -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=address
if [ "${ZV_TSAN:-1}" = 1 ]; then
  run build-tsan -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=thread
fi
