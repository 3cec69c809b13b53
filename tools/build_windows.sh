#!/usr/bin/env bash
# Cross-builds the program, its tools and the Windows platform check for
# 64-bit Windows with Debian's mingw-w64, into build-win/ (or $1).
#
#   tools/build_windows.sh [build-dir]
#
# Installs the compiler with apt-get when it is missing (needs root then).
# GoogleTest is not packaged for mingw, so the gtest suites and benchmarks
# are not built here; tests/platform_win/ holds a self-contained check instead.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-win}"

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "need root to install g++-mingw-w64-x86-64-posix" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
fi

cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOVA_TESTS=OFF -DZOVA_BENCH=OFF
cmake --build "$build" -j2
