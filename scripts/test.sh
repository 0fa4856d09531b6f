#!/usr/bin/env bash
# Installs what is missing, checks that every C++ file is formatted, then
# builds (warnings are errors) and runs the whole test suite in a plain
# build (and its central manager under valgrind), an
# address/undefined-sanitizer build and a thread-sanitizer build (ZV_TSAN=0
# skips it), checks the lock annotations in a clang build, and runs the
# fuzz targets for a bounded time
# (ZV_FUZZ_SECONDS, default 60; 0 skips them).
# The test trees link the project's libraries as shared objects, and each
# tree is removed once its stage has passed (ZV_KEEP_BUILDS=1 keeps them), so
# the run needs the disk of one tree at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/format-check.sh
jobs=$(nproc)
# One munged for the whole run: the tests verify requesters' credentials
# with it (tests/support/TestMunged.h).
# shellcheck source=scripts/local-cluster.sh
. scripts/local-cluster.sh
munge_dir=$(mktemp -d /tmp/zv-test-munge.XXXXXX)
start_munged "$munge_dir"
end_munged() {
  stop_munged
  rm -rf "$munge_dir"
}
trap end_munged EXIT
export ZV_TEST_MUNGE_SOCKET=$munge_socket
done_with() {
  if [ "${ZV_KEEP_BUILDS:-0}" != 1 ]; then rm -rf "$1"; fi
}
build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DZV_SHARED_LIBS=ON "$@"
  cmake --build "$dir" -j"$jobs"
}
run() {
  local dir=$1; shift
  build "$dir" -DZV_WERROR=ON "$@"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 300
}
run build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The real central manager under memcheck: no memory error, no definite leak.
scripts/valgrind-check.sh build-test
done_with build-test
# The lock annotations, checked by clang over the whole tree: the build is
# the check, so only the analysis's own tests run there.
build build-tsa -DCMAKE_BUILD_TYPE=Debug -DZV_THREAD_SAFETY=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
ctest --test-dir build-tsa -j"$jobs" --output-on-failure -R '^thread_safety\.'
done_with build-tsa
run build-asan -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=address
done_with build-asan
if [ "${ZV_TSAN:-1}" = 1 ]; then
  run build-tsan -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=thread
  done_with build-tsan
fi
fuzz_seconds=${ZV_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" -gt 0 ]; then
  scripts/fuzz.sh "$fuzz_seconds" build-fuzz
fi
