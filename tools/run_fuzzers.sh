#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and the address and
# undefined-behaviour sanitizers in build-fuzz/, replays the saved
# reproducers of fuzz/regressions/, then runs every target for the given
# number of seconds on a copy of its seed corpus (the corpus in the
# repository never grows).
#
#   tools/run_fuzzers.sh SECONDS [TARGET...]     e.g. tools/run_fuzzers.sh 60 fuzz_expr
#
# Exit 1 when a reproducer still fails or a target finds a crash, a hang
# (-timeout), a memory blow-up or a sanitizer report; the inputs that did
# it are kept under build-fuzz/fuzz-artifacts/TARGET/.
# Environment: JOBS (build parallelism, default 2), FUZZ_TIMEOUT (seconds
# one input may take, default 10), FUZZ_RSS_MB (default 2048).
set -uo pipefail

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS-PER-TARGET [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
jobs=${JOBS:-2}
timeout=${FUZZ_TIMEOUT:-10}
rss=${FUZZ_RSS_MB:-2048}

if ! command -v clang++ >/dev/null; then
  echo "clang++ not found (Debian: apt-get install clang)" >&2
  exit 2
fi

all_targets=(fuzz_expr fuzz_ini fuzz_cdx fuzz_dbf fuzz_signature)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")

flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Fuzz \
  -DCMAKE_CXX_FLAGS="$flags" -DZOVA_TESTS=OFF -DZOVA_BENCH=OFF -DZOVA_FUZZ=ON >/dev/null || exit 1
cmake --build "$build" --target "${targets[@]}" -j "$jobs" || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"  # the targets' scratch files
mkdir -p "$TMPDIR"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/$t"
  artifacts="$build/fuzz-artifacts/$t"
  mkdir -p "$artifacts"
  dict=()
  [ -f "$root/fuzz/$t.dict" ] && dict=("-dict=$root/fuzz/$t.dict")

  regressions="$root/fuzz/regressions/$t"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "== $t: replaying $(ls "$regressions" | wc -l) saved reproducer(s)"
    for r in "$regressions"/*; do
      if ! "$bin" -timeout="$timeout" -rss_limit_mb="$rss" "$r" >"$work/$t.replay.log" 2>&1; then
        echo "   still failing: ${r#$root/}"
        failed+=("$t:${r##*/}")
      fi
    done
  fi

  echo "== $t: fuzzing ${seconds}s"
  corpus="$work/corpus-$t"
  mkdir -p "$corpus"
  [ -d "$root/fuzz/corpus/$t" ] && cp -r "$root/fuzz/corpus/$t/." "$corpus/"
  log="$build/fuzz-artifacts/$t.log"
  "$bin" "${dict[@]}" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss" \
    -max_len=16384 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1
  rc=$?
  grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs|stat::number_of_executed_units)' "$log" | tail -2 | sed 's/^/   /'
  if [ $rc -ne 0 ]; then
    echo "   FAILED (exit $rc): see $log; input kept in $artifacts/"
    grep -E 'ERROR:|SUMMARY:|fuzz_[a-z]+: |runtime error:' "$log" | head -5 | sed 's/^/   /'
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all fuzz targets ran clean"
