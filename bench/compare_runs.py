#!/usr/bin/env python3
"""Shows that two builds of the program write the same bytes with the same
calls: the proof that a speed change changed nothing a run does.

For each scale (the chains of bench/run_bench.py) one chain is written, then
each build runs on its own copy, both builds at once, with the clock frozen
from outside: a first run (every table changed, balance table empty) and a steady
run (every store table touched again, as run_bench.py does). Each run goes
under strace, tracing the lock, read and write calls. Compared between the
builds, after each run:
  - every file of the chain, byte for byte, and the run's standard output;
  - the traced calls in order, with their arguments and results (process ids
    dropped; strace shows the first bytes of each buffer).
The copies lie in two directories (chain_before, chain_after): the program
names its files relative to its working directory, so no byte it writes or
call it makes depends on that, and if one did the comparison would show a
difference rather than hide one.

With --removed-calls, for a change meant to remove calls: every file call
is traced (opens, looks, listings, reads, writes, locks, flushes, closes,
renames), each descriptor named by the path it was opened with, and the
after build's calls must be the before build's with some left out, in the
same order, nothing added or changed; the calls left out are counted per
call and file and the first of them listed with the call before them.

usage: compare_runs.py --before BUILD_DIR --after BUILD_DIR
                       [--scales small,medium,stores] [--work DIR] [--keep]
                       [--removed-calls]
Exit status 0 when everything is the same, 1 when anything differs.
"""
import argparse
import filecmp
import hashlib
import os
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402  (the scales, the chain writer's settings and the steady-run touch)

FROZEN = "2024-03-05 14:05:12"
TRACED = "trace=fcntl,pread64,pwrite64,read,write"
# Every call on a file or a directory (--removed-calls).
FILE_CALLS = ("trace=openat,open,creat,close,read,write,pread64,pwrite64,fcntl,newfstatat,fstat,stat,lstat,statx,"
              "access,faccessat,getdents64,fsync,fdatasync,ftruncate,truncate,rename,renameat,renameat2,unlink,"
              "unlinkat,link,linkat,lseek")
PID = re.compile(rb"^\d+ +")


def run_traced(program, chain, trace, out, traced=TRACED):
    env = dict(os.environ, NO_FAKE_STAT="1")
    cmd = ["faketime", "-f", FROZEN, "strace", "-f", "-qq", "-o", trace, "-e", traced, program]
    with open(out, "wb") as f:
        r = subprocess.run(cmd, cwd=chain, env=env, stdout=f, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.stderr.write("%s failed (%d): %s\n" % (program, r.returncode, r.stderr.decode(errors="replace")[-2000:]))
    return r.returncode


def normalised_trace(path):
    """The trace's lines without process ids, and their digest."""
    digest, count = hashlib.sha256(), 0
    with open(path, "rb") as f:
        for line in f:
            digest.update(PID.sub(b"", line))
            count += 1
    return digest.hexdigest(), count


def first_trace_difference(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        for n, (la, lb) in enumerate(zip(fa, fb), 1):
            la, lb = PID.sub(b"", la), PID.sub(b"", lb)
            if la != lb:
                return "call %d:\n    before %s\n    after  %s" % (n, la.decode(errors="replace").rstrip(),
                                                                 lb.decode(errors="replace").rstrip())
    return "one trace is a prefix of the other"


CALL = re.compile(r"^(\w+)\((.*)\)\s+=\s+(.*)$")
FD_FIRST = {"close", "read", "write", "pread64", "pwrite64", "fcntl", "fstat", "getdents64", "fsync", "fdatasync",
            "ftruncate", "lseek"}


def named_calls(path, build):
    """The traced calls, each descriptor replaced by the path it was opened
    with; what differs between two runs without meaning (process ids in
    temporary names, addresses, the build's directory) made the same."""
    names = {}
    out = []
    with open(path, "rb") as f:
        for raw in f:
            line = PID.sub(b"", raw).decode("latin-1").rstrip("\n")
            line = line.replace(build, "BUILD")
            line = re.sub(r"\.~\d+", ".~PID", line)
            line = re.sub(r"(faketime_s(?:em|hm)_)\d+", r"\1PID", line)
            line = re.sub(r"0x[0-9a-f]{6,}", "0xADDR", line)
            m = CALL.match(line)
            if not m:
                continue
            call, args, result = m.groups()
            fd = re.match(r"(-?\d+)(, |$)", args)
            if (call in FD_FIRST or (call == "newfstatat" and "AT_EMPTY_PATH" in args)) and fd:
                file = names.get(int(fd.group(1)), "fd" + fd.group(1))
                if call == "close":
                    names.pop(int(fd.group(1)), None)
                out.append((call, file, unlogged("%s(<%s>%s) = %s" % (call, file, args[len(fd.group(1)):], result))))
                continue
            quoted = re.search(r'"([^"]*)"', args)
            file = quoted.group(1) if quoted else ""
            if call in ("openat", "open", "creat"):
                opened = re.match(r"(\d+)", result)
                if opened:
                    names[int(opened.group(1))] = file
                result = re.sub(r"^\d+", "FD", result)
            out.append((call, file, unlogged("%s(%s) = %s" % (call, args, result))))
    return out


def unlogged(text):
    """The program log beside each build's program grows with every run of
    that build: its size says nothing about the run."""
    return re.sub(r"st_size=\d+", "st_size=N", text) if "BUILD/" in text else text


# How far ahead of the first unmatched call of the before run a call of the
# after run may be found: a call moved forward by at most this many calls
# (a look made first that the before build made a little later).
MOVE_WINDOW = 16


def removed_calls(before, after, build_before, build_after):
    """Whether the after run's calls are the before run's with some left
    out, and at most some moved forward by a few calls (nothing added or
    changed); the report lines."""
    a = named_calls(before, build_before)
    b = named_calls(after, build_after)
    matched = [False] * len(a)
    pos = []
    i = 0  # before this, every before call is matched or left out for good
    for j, call in enumerate(b):
        at = next((k for k in range(i, len(a)) if not matched[k] and a[k][2] == call[2]), None)
        if at is None:
            return False, ["%d calls before, %d after" % (len(a), len(b)),
                           "NOT ONLY LEFT OUT: the after run's call %d has no match in order:" % (j + 1),
                           "    after  " + call[2][:200],
                           "    before " + (a[i][2][:200] if i < len(a) else "(end)")]
        matched[at] = True
        pos.append(at)
        # Calls too far behind this one to be matched by a later call are left out.
        while i < len(a) and (matched[i] or i < at - MOVE_WINDOW):
            i += 1
    # A call matched ahead of one that a later call of the after run matched
    # was moved forward; by how far.
    moved, later_min = [], len(a)
    for at in reversed(pos):
        if at > later_min:
            if at - later_min > MOVE_WINDOW:
                return False, ["a call moved forward by %d calls: %s" % (at - later_min, a[at][2][:200])]
            moved.append(at)
        later_min = min(later_min, at)
    removed = [k for k in range(len(a)) if not matched[k]]
    lines = ["%d calls before, %d after, %d left out, %d moved forward (by %d calls at most)" % (
        len(a), len(b), len(removed), len(moved), MOVE_WINDOW)]
    per = {}
    for k in removed:
        key = (a[k][0], a[k][1])
        per[key] = per.get(key, 0) + 1
    for (call, file), n in sorted(per.items(), key=lambda kv: -kv[1]):
        lines.append("    %8d %-12s %s" % (n, call, file))
    for k in removed[:10]:
        lines.append("    left out, after  %s" % (a[k - 1][2][:150] if k else "(start)"))
        lines.append("              the call %s" % a[k][2][:150])
    for k in sorted(moved)[:3]:
        lines.append("    moved forward:   %s" % a[k][2][:150])
    return True, lines


def tree_differences(a, b):
    """Paths (relative) that differ between two directory trees."""
    diffs = []
    names = set()
    for top in (a, b):
        for root, _, files in os.walk(top):
            for name in files:
                names.add(os.path.relpath(os.path.join(root, name), top))
    for rel in sorted(names):
        pa, pb = os.path.join(a, rel), os.path.join(b, rel)
        if not (os.path.exists(pa) and os.path.exists(pb)):
            diffs.append(rel + " (only in " + ("after" if os.path.exists(pb) else "before") + ")")
        elif not filecmp.cmp(pa, pb, shallow=False):
            diffs.append(rel)
    return diffs, len(names)


def run_build(build, pristine, chain, out_dir, stores, stamp, traced=TRACED):
    """Both runs of one build; the chain after each and the traces go to out_dir."""
    program = os.path.join(os.path.abspath(build), "zova_divavizurov")
    shutil.rmtree(chain, ignore_errors=True)
    shutil.copytree(pristine, chain, copy_function=shutil.copy2)
    os.makedirs(out_dir)
    codes = []
    for run in ("first", "steady"):
        if run == "steady":
            run_bench.touch_chain(chain, stores, stamp)
        codes.append(run_traced(program, chain, os.path.join(out_dir, run + ".trace"),
                                os.path.join(out_dir, run + ".out"), traced))
        shutil.copytree(chain, os.path.join(out_dir, run), copy_function=shutil.copy2)
    shutil.rmtree(chain)
    return codes


def compare_scale(name, args):
    stores, products, movements = run_bench.SCALES[name]
    base = os.path.join(args.work, name)
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    pristine = os.path.join(base, "pristine")
    subprocess.run([os.path.join(args.before, "tools", "make_sample_chain"), "--out", pristine, "--stores", str(stores),
                    "--products", str(products), "--movements", str(movements), "--seed", str(run_bench.SEED),
                    "--second-table", str(run_bench.SECOND_TABLE_STORE)], check=True, stdout=subprocess.DEVNULL)
    newest = max(os.path.getmtime(os.path.join(r, f)) for r, _, fs in os.walk(pristine) for f in fs)
    stamp = int(newest) + 120  # a table date the first run did not see
    ok = True
    print("[%s] both builds" % name, file=sys.stderr)
    with ThreadPoolExecutor(max_workers=2) as pool:
        traced = FILE_CALLS if args.removed_calls else TRACED
        runs = {label: pool.submit(run_build, build, pristine, os.path.join(base, "chain_" + label),
                                   os.path.join(base, label), stores, stamp, traced)
                for label, build in (("before", args.before), ("after", args.after))}
        results = {label: run.result() for label, run in runs.items()}
    if results["before"] != results["after"]:
        print("%s: exit codes differ: before %s, after %s" % (name, results["before"], results["after"]))
        ok = False
    for run in ("first", "steady"):
        b, a = os.path.join(base, "before"), os.path.join(base, "after")
        diffs, files = tree_differences(os.path.join(b, run), os.path.join(a, run))
        if not filecmp.cmp(os.path.join(b, run + ".out"), os.path.join(a, run + ".out"), shallow=False):
            diffs.append("standard output")
        if args.removed_calls:
            only_left_out, lines = removed_calls(os.path.join(b, run + ".trace"), os.path.join(a, run + ".trace"),
                                                 args.before, args.after)
            print("%-7s %-6s run: %d files, %d differ; %s" % (name, run, files, len(diffs), lines[0]))
            for line in lines[1:]:
                print(line)
            for d in diffs[:20]:
                print("    differs: " + d)
            ok = ok and not diffs and only_left_out
            continue
        tb, ta = normalised_trace(os.path.join(b, run + ".trace")), normalised_trace(os.path.join(a, run + ".trace"))
        same_trace = tb == ta
        print("%-7s %-6s run: %d files, %d differ; %d traced calls before, %d after, %s" % (
            name, run, files, len(diffs), tb[1], ta[1], "same calls" if same_trace else "CALLS DIFFER"))
        for d in diffs[:20]:
            print("    differs: " + d)
        if not same_trace:
            print("    " + first_trace_difference(os.path.join(b, run + ".trace"), os.path.join(a, run + ".trace")))
        ok = ok and not diffs and same_trace
    if not args.keep:
        shutil.rmtree(base, ignore_errors=True)
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--before", required=True)
    ap.add_argument("--after", required=True)
    ap.add_argument("--scales", default="small,medium,stores")
    ap.add_argument("--work", default=None)
    ap.add_argument("--keep", action="store_true", help="keep the chains and traces")
    ap.add_argument("--removed-calls", action="store_true",
                    help="every file call traced; the after build may leave calls out, nothing else")
    args = ap.parse_args()
    args.before, args.after = os.path.abspath(args.before), os.path.abspath(args.after)
    args.work = os.path.abspath(args.work or os.path.join(args.after, "bench", "compare"))
    for tool in ("faketime", "strace"):
        if shutil.which(tool) is None:
            ap.error(tool + " is required")
    scales = [s for s in args.scales.split(",") if s]
    for s in scales:
        if s not in run_bench.SCALES:
            ap.error("unknown scale " + s)
    ok = True
    for s in scales:
        ok = compare_scale(s, args) and ok
    same = "same bytes; calls only left out or moved forward" if args.removed_calls else "same bytes and calls"
    print(same if ok else "DIFFERENCES FOUND")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
