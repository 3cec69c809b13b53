#!/usr/bin/env bash
# Cross-builds for Windows (tools/build_windows.sh) and runs under Wine:
#   1. the platform check (tests/platform_win), which must print "0 failed";
#   2. the console bytes: written unchanged, no line-end translation;
#   3. locks between a Wine program and a Linux program on the same file
#      (what happens when both kinds of programs share tables on one disk);
#   4. the program itself in a scratch directory whose settings name an empty
#      central directory: it must start ("r_velt="), create the store registry
#      (read back with python3-dbfread) and end with exit code 0;
#   5. the program on a small generated chain (make_sample_chain.exe): exit
#      code 0 and a filled balance table, read back with python3-dbfread;
#   6. when ZOVA_LINUX_BUILD names a Linux build directory: the Linux program
#      on a copy of the same chain must leave the same balance table (all
#      fields but the timestamps of the run).
#
#   tools/run_windows_checks.sh [--no-build] [build-dir]
#   ZOVA_LINUX_BUILD=build tools/run_windows_checks.sh --no-build
#
# Wine runs in a private prefix in a temporary directory (its first start
# takes several seconds). Installs wine with apt-get when missing (root).
# TZ defaults to America/Sao_Paulo so that local-time checks differ from UTC.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_first=1
if [ "${1:-}" = "--no-build" ]; then build_first=0; shift; fi
build="${1:-$root/build-win}"

if [ $build_first -eq 1 ]; then
  "$root/tools/build_windows.sh" "$build" || { echo "build failed" >&2; exit 1; }
fi

if ! command -v wine >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then echo "need root to install wine" >&2; exit 1; fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wine wine64 || exit 1
fi

scratch="$(mktemp -d /tmp/zova-win-checks.XXXXXX)"
export WINEPREFIX="$scratch/wineprefix" WINEDEBUG=-all
export TZ="${TZ:-America/Sao_Paulo}"
cleanup() { wineserver -k >/dev/null 2>&1; rm -rf "$scratch"; }
trap cleanup EXIT

check="$build/tests/platform_win/platform_win_check.exe"
program="$build/zova_divavizurov.exe"
failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The Windows name of a Linux path (Wine's drive Z: is the Linux root).
# Debian's python3 has python3-dbfread; a python3 earlier on PATH may not.
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }

echo "== preparing the Wine prefix in $WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineboot --init >/dev/null 2>&1
wineserver -w

echo "== 1. platform check"
if timeout 300 wine "$check"; then pass "platform check"; else fail "platform check"; fi

echo "== 2. console bytes"
( cd "$scratch" && timeout 60 wine "$check" console >out.bin 2>err.bin )
printf '\r\nout\nline\032\000end' >"$scratch/out.expected"
printf '\r\nerr\n' >"$scratch/err.expected"
if cmp -s "$scratch/out.bin" "$scratch/out.expected" && cmp -s "$scratch/err.bin" "$scratch/err.expected"; then
  pass "stdout and stderr byte for byte"
else
  fail "console bytes differ:"; od -c "$scratch/out.bin" | head; od -c "$scratch/err.bin" | head
fi

echo "== 3. locks between Wine and Linux programs"
lockfile="$scratch/shared.dbf"
printf 'data' >"$lockfile"
offset=$((0x7FFFFFFE - 5))
# A Linux program holds a classic POSIX record lock; the Windows program's
# try-once lock on the same byte must be refused with 33, then granted.
$py - "$lockfile" "$offset" "$scratch/linux.ready" "$scratch/linux.release" <<'PY' &
import fcntl, os, sys, time
path, offset, ready, release = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
fd = os.open(path, os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, offset)
open(ready, "w").close()
for _ in range(3000):
    if os.path.exists(release): break
    time.sleep(0.01)
PY
linux_holder=$!
for _ in $(seq 300); do [ -e "$scratch/linux.ready" ] && break; sleep 0.01; done
got=$(timeout 60 wine "$check" trylock "$(winpath "$lockfile")" "$offset" | tr -d '\r')
[ "$got" = "refused 33" ] && pass "Linux lock refuses the Wine lock" || fail "Wine lock under a Linux lock: '$got'"
touch "$scratch/linux.release"; wait $linux_holder
got=$(timeout 60 wine "$check" trylock "$(winpath "$lockfile")" "$offset" | tr -d '\r')
[ "$got" = "locked" ] && pass "Wine lock once the Linux lock is gone" || fail "Wine lock after release: '$got'"
# The other way round: the Windows program holds the byte, Linux is refused.
timeout 60 wine "$check" hold-lock "$(winpath "$lockfile")" "$offset" 3000 &
wine_holder=$!
for _ in $(seq 1000); do [ -e "$lockfile.ready" ] && break; sleep 0.01; done
if $py - "$lockfile" "$offset" <<'PY'
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
try:
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, int(sys.argv[2]))
except OSError:
    sys.exit(0)
sys.exit(1)
PY
then pass "Wine lock refuses the Linux lock"; else fail "Linux lock granted under a Wine lock"; fi
wait $wine_holder

echo "== 4. the program with an empty central directory"
run="$scratch/run"
mkdir -p "$run/central"
cp "$program" "$run/"
printf '[getenv]\r\nSYNC_DIRETORIO_DA_CENTRAL=%s\\\r\n' "$(winpath "$run/central")" >"$run/quib_getenv.ini"
( cd "$run" && timeout 120 wine ./zova_divavizurov.exe >stdout.bin 2>stderr.bin ); rc=$?
echo "exit code $rc; stdout:"; tr -d '\r' <"$run/stdout.bin"; echo; echo "stderr:"; tr -d '\r' <"$run/stderr.bin"; echo
grep -q "r_velt=" "$run/stdout.bin" && pass "program started (r_velt=)" || fail "no r_velt= line"
[ $rc -eq 0 ] && pass "program ended normally" || fail "program exit code $rc"
if $py - "$run/central/qb_sync.dbf" "$(winpath "$run/central")\\" <<'PY'
import sys
from dbfread import DBF
rows = list(DBF(sys.argv[1]))
assert len(rows) == 1, rows
assert rows[0]["FLOJA"] == 1 and rows[0]["DIRETORIO"].rstrip() == sys.argv[2], rows
assert rows[0]["FDATAREF"] is not None, rows
PY
then pass "store registry created and readable"; else fail "store registry"; fi

echo "== 5. the program on a generated chain"
sample_maker="$build/tools/make_sample_chain.exe"
if [ -x "$sample_maker" ]; then
  chain="$scratch/chain"
  timeout 300 wine "$sample_maker" --out "$(winpath "$chain")" --stores 2 --products 300 --movements 3000 >/dev/null
  cp -a "$chain" "$scratch/chain-linux"   # same files, same write times
  cp "$program" "$chain/"
  ( cd "$chain" && timeout 600 wine ./zova_divavizurov.exe >stdout.bin 2>stderr.bin ); rc=$?
  echo "exit code $rc; stdout:"; tr -d '\r' <"$chain/stdout.bin"; echo
  [ $rc -eq 0 ] && pass "chain run ended normally" || { fail "chain run exit code $rc"; tr -d '\r' <"$chain/stderr.bin"; }
  if $py - "$chain/central/se_prdlj.dbf" <<'PY'
import sys
from dbfread import DBF
rows = list(DBF(sys.argv[1]))
stores = {r["FLOJA"] for r in rows}
assert len(rows) > 0 and stores >= {1, 2}, (len(rows), stores)
PY
  then pass "balance table filled for every store"; else fail "balance table"; fi
  [ -s "$chain/zova_divavizurov.exe.log" ] && pass "program log beside the executable" || fail "no program log file"

  echo "== 6. the same chain on Linux"
  linux_program="${ZOVA_LINUX_BUILD:-}/zova_divavizurov"
  if [ -n "${ZOVA_LINUX_BUILD:-}" ] && [ -x "$linux_program" ]; then
    ( cd "$scratch/chain-linux" && timeout 600 "$linux_program" >stdout.bin 2>stderr.bin ); rc=$?
    [ $rc -eq 0 ] && pass "Linux chain run ended normally" || fail "Linux chain run exit code $rc"
    if $py - "$chain/central/se_prdlj.dbf" "$scratch/chain-linux/central/se_prdlj.dbf" <<'PY'
import datetime, sys
from dbfread import DBF
def rows(path):
    # timestamps of the run differ between the two runs; everything else may not
    return [{k: v for k, v in r.items() if not isinstance(v, datetime.datetime)} for r in DBF(path)]
windows, linux = rows(sys.argv[1]), rows(sys.argv[2])
assert len(windows) == len(linux), (len(windows), len(linux))
for n, (w, l) in enumerate(zip(windows, linux), 1):
    assert w == l, (n, w, l)
PY
    then pass "Windows and Linux balance tables agree"; else fail "Windows and Linux balance tables differ"; fi
  else
    echo "skipped: set ZOVA_LINUX_BUILD to a Linux build directory holding zova_divavizurov"
  fi
else
  echo "skipped: $sample_maker not built"
fi

echo
if [ $failures -eq 0 ]; then echo "all Windows checks passed"; else echo "$failures Windows check(s) failed"; fi
[ $failures -eq 0 ]
