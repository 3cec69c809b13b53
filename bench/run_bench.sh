#!/usr/bin/env bash
# Whole-run benchmark: the program's first and steady runs against the floor,
# flush counts and per-phase figures, at the scales asked for.
#   usage: bench/run_bench.sh [BUILD_DIR] [SCALES]   (SCALES: small,medium,large,stores)
# The figures are printed; see bench/run_bench.py for what each one means.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
scales=${2:-small,medium,stores}
exec python3 "$here/run_bench.py" --build "$build" --scales "$scales"
