#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing. When
# another package manager holds the package locks, waits for it (up to
# ZV_LOCK_WAIT seconds, default 600) rather than failing at once.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config libtirpc-dev libgtest-dev libgmock-dev
      googletest libbenchmark-dev clang libclang-rt-dev libc-bin clang-format valgrind
      munge libmunge-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

lock_wait=${ZV_LOCK_WAIT:-600}
locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock)
# The package tools take POSIX locks on these files; /proc/locks names the
# locked files by inode.
lock_held() {
  local f ino
  for f in "${locks[@]}"; do
    [ -e "$f" ] || continue
    ino=$(stat -c %i "$f")
    grep -Eq "^[0-9]+: +(POSIX|OFDLCK) .*:$ino " /proc/locks && return 0
  done
  return 1
}
# apt-get update does not wait on the lists lock by itself.
wait_for_locks() {
  local waited=0
  if lock_held; then
    echo "deps.sh: another package manager holds the package lock; waiting up to ${lock_wait}s" >&2
  fi
  while lock_held && [ "$waited" -lt "$lock_wait" ]; do
    sleep 5
    waited=$((waited + 5))
  done
}

export DEBIAN_FRONTEND=noninteractive
wait_for_locks
apt-get update -q
wait_for_locks
apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout="$lock_wait" "${missing[@]}"
