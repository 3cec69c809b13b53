#!/bin/sh
# The nightly job: runs zova_divavizurov in the folder of this script, then
# "chaincheck --last-run", which tells store by store what the run processed
# and what it skipped, and keeps both in reports/report_<date>_<time>.txt.
# Ends with the program's own exit code when that is not 0 (1: a fatal error,
# 126 or 127: it could not be started), otherwise with chaincheck's: 0 when
# the run ended and skipped nothing, 1 otherwise (the program's own exit code
# is 0 even when it skipped a store). A program that stopped before it
# stamped the registry leaves the night before as the last run on record,
# which chaincheck finds ended: its 0 alone would hide that night.
# For cron, e.g.:
#   0 2 * * *  /opt/zova/run_nightly.sh
cd "$(dirname "$0")" || exit 2
mkdir -p reports
stamp=$(date +%Y-%m-%d_%H%M%S)
report="reports/report_$stamp.txt"
# A night started in the same second as one before it gets a report of its
# own (_2, _3, ..., as run_nightly.cmd names them): the name is taken by
# creating the file, never by writing over another's.
n=1
until (set -C; : > "$report") 2>/dev/null; do
  n=$((n + 1))
  [ "$n" -gt 99 ] && { echo "run_nightly.sh: cannot create a report in $(pwd)/reports" >&2; exit 2; }
  report="reports/report_${stamp}_$n.txt"
done
./zova_divavizurov > "$report" 2>&1
code=$?
printf '\r\n\r\nzova_divavizurov ended with exit code %s\n' "$code" >> "$report"
./chaincheck --last-run >> "$report" 2>&1
checked=$?
[ "$code" -ne 0 ] && exit "$code"
exit "$checked"
