#!/usr/bin/env bash
# Runs the program on a small generated chain: a first run that processes
# every store table, then a second run that finds nothing changed.
#   usage: tools/demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
program="$build/zova_divavizurov"
demo="$build/demo"

rm -rf "$demo"
"$build/tools/make_sample_chain" --out "$demo" --stores 3 --products 400 --movements 4000 \
    --second-table 2

cd "$demo"   # the chain's settings file and work tables live here
# The report starts every line with CR LF; shown here with plain line ends.
show() { tr -d '\r'; echo; }

echo
echo "=== first run: every store table is new ==="
"$program" | show

echo
echo "=== a few balance rows of store 2 ==="
python3 - <<'PY' || echo "(python3-dbfread not available)"
import sys; sys.path.append("/usr/lib/python3/dist-packages")
from dbfread import DBF
rows = [r for r in DBF("central/se_prdlj.dbf") if r["FLOJA"] == 2][:5]
for r in rows:
    print("pcod %6d  se %9.3f  ss %9.3f  sst1..5 %s  trend %s" % (
        r["PCOD"], r["SE"], r["SS"],
        " ".join("%8.3f" % r["SST%d" % i] for i in range(1, 6)), r["TENDENCIA"]))
PY

echo
echo "=== second run: nothing changed since ==="
"$program" | show
