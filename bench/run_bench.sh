#!/usr/bin/env bash
# Whole-run benchmark: the program's first and steady runs against the floor,
# the sharing protocol alone and the pandas + numpy peer, several runs each,
# fastest and median, flush counts and per-phase figures, at the scales asked for.
#   usage: bench/run_bench.sh [BUILD_DIR] [SCALES] [OLD_BUILD_DIR]   (SCALES: small,medium,large,stores)
# With OLD_BUILD_DIR, that build's runs are timed beside, in the same invocation.
# The figures are printed; see bench/run_bench.py for what each one means.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
scales=${2:-small,medium,stores}
before=${3:-}
# The peer needs Debian's pandas and numpy; only the benchmark does, so they
# are installed here (as root) rather than with the build's dependencies.
if ! /usr/bin/python3 -c 'import numpy, pandas' 2>/dev/null; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "installing python3-pandas python3-numpy for the benchmark's peer" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3-pandas python3-numpy >/dev/null ||
      echo "note: could not install python3-pandas python3-numpy; the peer is skipped" >&2
  fi
fi
exec python3 "$here/run_bench.py" --build "$build" --scales "$scales" ${before:+--before "$before"}
