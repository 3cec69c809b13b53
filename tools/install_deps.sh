#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, when missing.
set -euo pipefail
packages=(
  g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev
  faketime            # whole-program tests freeze the clock
  python3 python3-dbfread libdbd-xbase-perl   # independent DBF/CDX readers
  eatmydata strace    # benchmark: flushes counted apart
  clang libclang-rt-dev   # fuzzers (libFuzzer) and sanitizers
  mingw-w64 g++-mingw-w64-x86-64-posix   # the Windows build (tools/build_windows.sh)
  wine wine64         # whole-program tests against the Windows build
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "need root to install packages: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
