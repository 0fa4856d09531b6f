#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config libtirpc-dev libgtest-dev libgmock-dev
      googletest libbenchmark-dev clang libclang-rt-dev libc-bin valgrind)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
