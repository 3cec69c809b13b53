#!/usr/bin/env python3
"""Whole-run benchmark of zova_divavizurov against its floor.

For each scale it writes a sample chain, then times side by side, each
several times in this one invocation with the page cache warm, and prints
the fastest and the median of each:
  - the floor (build/bench/floor): every input read once, movements summed in
    arrays, every balance row written once; its rows are compared with the
    program's after the first run, so both do the same job (at least 5 runs
    of each state);
  - the program's first run (every table changed, balance table empty) and a
    steady run (every store table touched again, rows present, about 1% of
    stocks and 0.1% of movements changed), each on a fresh copy of the same
    chain, under eatmydata so that flushes to disk cost nothing (at least 3
    runs of each); wall time and peak memory;
  - one first run with real flushes (no eatmydata), what a night costs on
    this disk, with the number of flushes (fsync, fdatasync) each run makes,
    counted by strace on another copy (strace answers the calls itself);
  - the sharing protocol's own cost (build/bench/protocol_cost): the lock,
    read and write calls that the run's seeks, appends and updates of the
    shared balance table must make, replayed alone with no table logic. No
    program that shares the table with the chain's other programs can be
    faster than that, so it is shown beside the floor (several runs);
  - the program's own work: each run's wall time minus the protocol alone,
    as a multiple of the floor (fastest against fastest, median against
    median);
  - the pandas + numpy peer (bench/peer_pandas.py): the floor's job written
    with pandas and numpy, reading every table whole and writing the balance
    rows; its rows must be the floor's, byte for byte (skipped with a note
    when pandas or numpy is not installed);
  - with --before OLD_BUILD, an older build's first and steady runs, timed the
    same way in this same invocation, with its own work against the same
    protocol replay (bench/compare_runs.py shows both builds make the same
    calls);
  - the operations a first and a steady run make on the central directory
    (build/tests/fsfault/libfsfault.so counting every open, look, read,
    write, lock, flush and close on it), per appended row (the stock job of
    the first run, where every row is new), per updated row (the movement
    job of the first run, which rewrites every row) and per seek (the stock
    job of the steady run: a seek for every product, few rows changed);
  - at the share scales (--share-scales, small by default): the first and
    steady runs timed with the central directory behind a "share" that adds
    a fixed latency to every operation on it (--share-latency microseconds,
    100 by default; the injector's delay), beside the same runs without it;
  - per-phase figures of each job (build/bench/phase_bench on one store, the
    fastest of three runs), among them the balance walk's cost per row visit
    (phase balance.walk: the table read in record order, the store field of
    every row compared, as the movement job does once per store).

usage: run_bench.py --build DIR [--scales small,medium,large,stores] [--work DIR]
                    [--runs N] [--floor-runs N] [--protocol-runs N]
                    [--before OLD_BUILD] [--real-flushes SCALES|none] [--smoke]
                    [--phase-store N] [--keep]
Exit status 1 when a run fails or the floor's rows differ from the program's
or the peer's.
"""
import argparse
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time

SCALES = {  # stores, products, movements per store
    "small": (4, 2000, 20000),
    "medium": (10, 20000, 200000),
    "large": (20, 50000, 500000),
    # Many stores: the movement job walks the whole balance table once per
    # store, so this scale shows how the run grows with the chain.
    "stores": (80, 10000, 20000),
}
SEED = 20240305
SECOND_TABLE_STORE = 2


def have(tool):
    return shutil.which(tool) is not None


def run_measured(cmd, cwd, wrap_eatmydata=True, stdout_path=None):
    """Runs cmd; returns (exit code, wall seconds, peak RSS in MB).

    The peak comes from GNU time: a process's peak memory carries over an
    exec from the process that forked it, so it is measured from a small
    launcher rather than from this interpreter."""
    if wrap_eatmydata and have("eatmydata"):
        cmd = ["eatmydata"] + cmd
    rss_file = os.path.join(cwd, ".peak_rss")
    if os.path.exists("/usr/bin/time"):
        cmd = ["/usr/bin/time", "-f", "%M", "-o", rss_file] + cmd
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    t0 = time.perf_counter()
    r = subprocess.run(cmd, cwd=cwd, stdout=out, stderr=subprocess.PIPE)
    wall = time.perf_counter() - t0
    if stdout_path:
        out.close()
    peak = 0.0
    try:
        with open(rss_file) as f:
            peak = int(f.read().split()[-1]) / 1024.0
        os.remove(rss_file)
    except (OSError, ValueError, IndexError):
        pass
    if r.returncode != 0:
        sys.stderr.write("%s failed (%d): %s\n" % (" ".join(cmd), r.returncode, r.stderr.decode(errors="replace")[-2000:]))
    return r.returncode, wall, peak


def count_flushes(cmd, cwd, log):
    """Runs cmd under strace; returns the number of fsync + fdatasync calls."""
    if not have("strace"):
        return None
    full = ["strace", "-f", "--seccomp-bpf", "-c", "-o", log, "-e", "trace=fsync,fdatasync",
            "-e", "inject=fsync,fdatasync:retval=0"] + cmd
    r = subprocess.run(full, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.stderr.write("strace run failed: %s\n" % r.stderr.decode(errors="replace")[-2000:])
        return -1
    total = 0
    with open(log) as f:
        for line in f:
            m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(fsync|fdatasync)\s*$", line)
            if m:
                total += int(m.group(1))
    return total


def report_counts(out_path):
    """Seeks, and rows written (appended or updated), from a run's report.

    Every product row costs one seek of the balance table; "Atualizou" counts
    the rows each job wrote."""
    jobs = job_counts(out_path)
    return jobs["se_prod"][0], jobs["se_prod"][1] + jobs["se_movnf"][1]


def job_counts(out_path):
    """Per job ("se_prod": the stock job, "se_movnf": the movement job), summed
    over the run's visits: products processed (one seek each) and rows written."""
    jobs = {"se_prod": [0, 0], "se_movnf": [0, 0]}
    job = None
    with open(out_path, "rb") as f:
        for line in f.read().decode("latin-1").replace("\r", "\n").split("\n"):
            m = re.match(r"Processara \S*?(se_prod|se_movnf) ", line)
            if m:
                job = m.group(1)
            m = re.match(r"(Atualizou|Processou)\s+([\d.]+) registros", line)
            if m and job:
                jobs[job][0 if m.group(1) == "Processou" else 1] += int(m.group(2).replace(".", ""))
    return jobs


def _find_library(patterns):
    import glob
    for pattern in patterns:
        hits = sorted(glob.glob(pattern))
        if hits:
            return hits[0]
    return None


LIBEATMYDATA = _find_library(["/usr/lib/*/libeatmydata.so", "/usr/lib/libeatmydata.so"])
# The phases the operation counts are split in: each starts at the open of
# a store's product table (the stock job) or movement table (the movement job).
PHASES = ("se_prod.dbf", "se_movnf.dbf")
LOCK_KINDS = ("lock",)


def central_operations(build, cwd, out_path, delay_us=0):
    """Runs the program in cwd with the fault injector counting (and, with
    delay_us, delaying) every file operation on the central directory.
    Returns (wall seconds, {phase: {kind: count}}), or (None, None) when the
    injector is not built or the run failed."""
    injector = os.path.join(build, "tests", "fsfault", "libfsfault.so")
    if not os.path.exists(injector):
        return None, None
    counts = os.path.join(cwd, "..", os.path.basename(cwd) + ".counts")
    env = dict(os.environ, FSFAULT_COUNT=counts, FSFAULT_COUNT_PATH="central/",
               FSFAULT_COUNT_PHASES=",".join(PHASES))
    if delay_us:
        env.update(FSFAULT_DELAY_US=str(delay_us), FSFAULT_DELAY_PATH="central/")
    # The injector first: every call it passes on goes to the next library
    # (eatmydata's flushes then cost nothing, and are still counted).
    env["LD_PRELOAD"] = " ".join([injector] + ([LIBEATMYDATA] if LIBEATMYDATA else []))
    with open(out_path, "wb") as out:
        t0 = time.perf_counter()
        r = subprocess.run([os.path.join(build, "zova_divavizurov")], cwd=cwd, env=env, stdout=out,
                           stderr=subprocess.PIPE)
        wall = time.perf_counter() - t0
    if r.returncode != 0:
        sys.stderr.write("counted run failed (%d): %s\n" % (r.returncode, r.stderr.decode(errors="replace")[-2000:]))
        return None, None
    phases = {}
    with open(counts) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3:
                phases.setdefault(parts[0], {})[parts[1]] = int(parts[2])
    return wall, phases


def per_row(phases, phase, rows):
    """'file operations + lock calls' per row of one phase."""
    if not phases or phase not in phases or not rows:
        return "n/a"
    kinds = phases[phase]
    locks = sum(kinds.get(k, 0) for k in LOCK_KINDS)
    files = sum(kinds.values()) - locks
    return "%.2f + %.2f" % (files / rows, locks / rows)


def protocol_runs(build, scratch, out_path, appends, runs):
    """Times of the lock, read and write calls the run's shared-table work requires, replayed `runs` times."""
    seeks, written = report_counts(out_path)
    updates = max(0, written - appends)
    # A seek that finds no row is answered under the index lock that writes
    # back the previous row; the append that follows is counted whole.
    seeks = max(0, seeks - appends)
    times = []
    for _ in range(runs):
        r = subprocess.run([os.path.join(build, "bench", "protocol_cost"), scratch, str(seeks), str(appends),
                            str(updates)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            sys.stderr.write("protocol_cost failed: %s\n" % r.stderr[-1000:])
            return []
        times.append(float(r.stdout.split()[1]))
    return times


def balance_rows(chain):
    path = os.path.join(chain, "central", "se_prdlj.dbf")
    return dbf_layout(path)[0] if os.path.exists(path) else 0


def store_dirs(chain, stores):
    dirs = [os.path.join(chain, "central")]
    dirs += [os.path.join(chain, "lojas", "loja%02d" % s) for s in range(2, stores + 1)]
    return dirs


def dbf_layout(path):
    with open(path, "rb") as f:
        h = f.read(32)
        count, hlen, rlen = struct.unpack("<IHH", h[4:12])
        desc = f.read(hlen - 32)
    fields, pos = {}, 1
    for at in range(0, len(desc) - 31, 32):
        if desc[at] == 0x0D:
            break
        name = desc[at:at + 11].split(b"\0")[0].decode().strip().upper()
        length = desc[at + 16]
        fields[name] = (pos, length, desc[at + 17])
        pos += length
    return count, hlen, rlen, fields


def bump_field(path, field, every, delta):
    """Adds delta to the numeric field of every `every`-th record, in place."""
    _, hlen, rlen, fields = dbf_layout(path)
    pos, length, decimals = fields[field]
    size = os.path.getsize(path)
    count = (size - hlen) // rlen
    with open(path, "r+b") as f:
        for n in range(every, count + 1, every):
            at = hlen + (n - 1) * rlen + pos
            f.seek(at)
            value = float(f.read(length).decode().strip() or 0) + delta
            text = ("%*.*f" % (length, decimals, value)).encode()
            if len(text) == length:
                f.seek(at)
                f.write(text)


def touch_chain(chain, stores, stamp):
    """The steady run's input: every store table changed a little and dated stamp."""
    for d in store_dirs(chain, stores):
        prod, mov = os.path.join(d, "se_prod.dbf"), os.path.join(d, "se_movnf.dbf")
        bump_field(prod, "PEATUAL", 100, 1.0)
        bump_field(mov, "MQUANT", 1000, 1.0)
        for p in (prod, mov):
            os.utime(p, (stamp, stamp))


def compare_rows(program_dbf, floor_dbf):
    """Rows that differ between the program's balance table and the floor's."""
    c1, h1, r1, _ = dbf_layout(program_dbf)
    c2, h2, r2, _ = dbf_layout(floor_dbf)
    if r1 != r2 or h1 != h2:
        return -1, "layouts differ"
    with open(program_dbf, "rb") as f:
        a = f.read()[h1:]
    with open(floor_dbf, "rb") as f:
        b = f.read()[h2:]
    n1, n2 = len(a) // r1, len(b) // r2
    diff, first = abs(n1 - n2), None
    for i in range(min(n1, n2)):
        if a[i * r1:(i + 1) * r1] != b[i * r2:(i + 1) * r2]:
            diff += 1
            if first is None:
                first = "row %d:\n  program %r\n  floor   %r" % (i + 1, a[i * r1:(i + 1) * r1], b[i * r2:(i + 1) * r2])
    return diff, first or ("row counts %d and %d" % (n1, n2) if n1 != n2 else "")


def largest_table(chain):
    best = 0
    for root, _, files in os.walk(chain):
        for name in files:
            if name.lower().endswith(".dbf"):
                best = max(best, os.path.getsize(os.path.join(root, name)))
    return best / (1024.0 * 1024.0)


def fresh_copy(source, target):
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(source, target, copy_function=shutil.copy2)


def timed_runs(cmd, runs, prepare, cwd, stdout_path=None, wrap_eatmydata=True):
    """Runs cmd `runs` times, calling prepare() before each; returns (wall times, peak MB, failed)."""
    times, peak, failed = [], 0.0, False
    for _ in range(runs):
        prepare()
        code, wall, mb = run_measured(cmd, cwd(), wrap_eatmydata=wrap_eatmydata, stdout_path=stdout_path)
        failed = failed or code != 0
        times.append(wall)
        peak = max(peak, mb)
    return times, peak, failed


def peer_python():
    """An interpreter that has pandas and numpy (Debian's, when this one lacks them), or None."""
    for python in dict.fromkeys([sys.executable, "/usr/bin/python3"]):
        if os.path.exists(python) and subprocess.run([python, "-c", "import numpy, pandas"],
                                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            return python
    return None


def bench_scale(name, args, failures):
    stores, products, movements = SCALES[name]
    build = args.build
    program = os.path.join(build, "zova_divavizurov")
    floor = os.path.join(build, "bench", "floor")
    phase = os.path.join(build, "bench", "phase_bench")
    peer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer_pandas.py")
    base = os.path.join(args.work, name)
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    pristine, steady_base, run_dir, counted = (os.path.join(base, d) for d in ("pristine", "steady", "run", "counted"))
    print("[%s] writing the chain: %d stores x %d products x %d movements" % (name, stores, products, movements),
          file=sys.stderr)
    subprocess.run([os.path.join(build, "tools", "make_sample_chain"), "--out", pristine, "--stores", str(stores),
                    "--products", str(products), "--movements", str(movements), "--seed", str(SEED),
                    "--second-table", str(SECOND_TABLE_STORE)], check=True, stdout=subprocess.DEVNULL)
    r = {"chain": "%dx%dx%d" % (stores, products, movements), "runs": args.runs}
    nothing = lambda: None  # noqa: E731
    at_base = lambda: base  # noqa: E731
    at_run = lambda: run_dir  # noqa: E731

    print("[%s] floor, first state (%d runs after one to warm the cache)" % (name, args.floor_runs), file=sys.stderr)
    floor_first = os.path.join(base, "floor_first.dbf")
    run_measured([floor, pristine, floor_first], base)  # warms the page cache
    r["floor_first"], r["floor_first_mb"], bad = timed_runs([floor, pristine, floor_first], args.floor_runs, nothing,
                                                            at_base)
    if bad:
        failures.append("%s: floor failed" % name)

    print("[%s] first run (%d runs, each on a fresh copy)" % (name, args.runs), file=sys.stderr)
    first_out = os.path.join(base, "first.out")
    rows_before = balance_rows(pristine)
    r["first"], r["first_mb"], bad = timed_runs([program], args.runs, lambda: fresh_copy(pristine, run_dir), at_run,
                                                stdout_path=first_out)
    if bad:
        failures.append("%s: first run failed" % name)
    first_appends = balance_rows(run_dir) - rows_before
    diff, detail = compare_rows(os.path.join(run_dir, "central", "se_prdlj.dbf"), floor_first)
    r["rows_differ"] = diff
    if diff:
        failures.append("%s: %d balance rows differ between the program and the floor; %s" % (name, diff, detail))
    r["largest_mb"] = largest_table(run_dir)
    fresh_copy(run_dir, steady_base)  # the chain after a first run: the steady runs start from it
    if args.before:
        print("[%s] first run of the build before (%d runs)" % (name, args.runs), file=sys.stderr)
        r["first_before"], _, bad = timed_runs([os.path.join(args.before, "zova_divavizurov")], args.runs,
                                               lambda: fresh_copy(pristine, run_dir), at_run)
        if bad:
            failures.append("%s: first run of the build before failed" % name)

    print("[%s] protocol alone, first run's calls (%d runs)" % (name, args.protocol_runs), file=sys.stderr)
    r["protocol_first"] = protocol_runs(build, base, first_out, first_appends, args.protocol_runs)

    r["peer"] = []
    r["peer_differ"] = None
    if args.peer:
        print("[%s] pandas + numpy peer (%d runs)" % (name, args.runs), file=sys.stderr)
        peer_out = os.path.join(base, "peer_first.dbf")
        r["peer"], r["peer_mb"], bad = timed_runs([args.peer, peer, pristine, peer_out], args.runs, nothing,
                                                  at_base, wrap_eatmydata=False)
        if bad:
            failures.append("%s: the pandas peer failed" % name)
        else:
            r["peer_differ"], detail = compare_rows(peer_out, floor_first)
            if r["peer_differ"]:
                failures.append("%s: %d balance rows differ between the pandas peer and the floor; %s" % (
                    name, r["peer_differ"], detail))

    r["first_real"] = None
    if name in args.real_flushes:
        print("[%s] first run with real flushes" % name, file=sys.stderr)
        fresh_copy(pristine, run_dir)
        code, r["first_real"], _ = run_measured([program], run_dir, wrap_eatmydata=False)
        if code:
            failures.append("%s: first run with real flushes failed" % name)

    print("[%s] per-phase figures (store %d, fastest of 3)" % (name, args.phase_store), file=sys.stderr)
    best = {}
    for _ in range(3):
        ph = subprocess.run((["eatmydata"] if have("eatmydata") else []) +
                            [phase, steady_base, str(args.phase_store), os.path.join(base, "phase")],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if ph.returncode != 0:
            failures.append("%s: phase_bench failed: %s" % (name, ph.stderr[-1000:]))
            break
        for line in ph.stdout.splitlines():
            parts = line.split()
            if len(parts) == 4 and parts[0] == "phase":
                key = parts[1]
                if key not in best or float(parts[3]) < best[key][1]:
                    best[key] = (int(parts[2]), float(parts[3]))
    r["phases"] = [(k, v[0], v[1]) for k, v in best.items()]

    stamp = time.time() + 120  # a table date the first run did not see
    touch_chain(steady_base, stores, stamp)
    print("[%s] floor, steady state (%d runs)" % (name, args.floor_runs), file=sys.stderr)
    floor_steady = os.path.join(base, "floor_steady.dbf")
    run_measured([floor, steady_base, floor_steady], base)
    r["floor_steady"], r["floor_steady_mb"], _ = timed_runs([floor, steady_base, floor_steady], args.floor_runs,
                                                            nothing, at_base)
    print("[%s] steady run (%d runs, each on a fresh copy)" % (name, args.runs), file=sys.stderr)
    steady_out = os.path.join(base, "steady.out")
    rows_before = balance_rows(steady_base)
    r["steady"], r["steady_mb"], bad = timed_runs([program], args.runs, lambda: fresh_copy(steady_base, run_dir),
                                                  at_run, stdout_path=steady_out)
    if bad:
        failures.append("%s: steady run failed" % name)
    if args.before:
        print("[%s] steady run of the build before (%d runs)" % (name, args.runs), file=sys.stderr)
        r["steady_before"], _, bad = timed_runs([os.path.join(args.before, "zova_divavizurov")], args.runs,
                                                lambda: fresh_copy(steady_base, run_dir), at_run)
        if bad:
            failures.append("%s: steady run of the build before failed" % name)
    print("[%s] protocol alone, steady run's calls (%d runs)" % (name, args.protocol_runs), file=sys.stderr)
    r["protocol_steady"] = protocol_runs(build, base, steady_out, balance_rows(run_dir) - rows_before,
                                         args.protocol_runs)

    print("[%s] operations on the central directory, first and steady run" % name, file=sys.stderr)
    share = name in args.share_scales
    for run, source in (("first", pristine), ("steady", steady_base)):
        fresh_copy(source, run_dir)
        out = os.path.join(base, run + "_counted.out")
        r[run + "_local"], r[run + "_ops"] = central_operations(build, run_dir, out)
        r[run + "_jobs"] = job_counts(out) if r[run + "_ops"] else None
        r[run + "_share"] = None
        if share:
            print("[%s] %s run through a share of %d us per operation" % (name, run, args.share_latency),
                  file=sys.stderr)
            fresh_copy(source, run_dir)
            r[run + "_share"], _ = central_operations(build, run_dir, os.path.join(base, run + "_share.out"),
                                                      args.share_latency)
            if r[run + "_share"] is None:
                failures.append("%s: %s run through the share failed" % (name, run))

    print("[%s] counting flushes" % name, file=sys.stderr)
    fresh_copy(pristine, counted)
    r["flush_first"] = count_flushes([program], counted, os.path.join(base, "strace_first.txt"))
    touch_chain(counted, stores, stamp)
    r["flush_steady"] = count_flushes([program], counted, os.path.join(base, "strace_steady.txt"))
    if not args.keep:
        for d in (pristine, steady_base, run_dir, counted):
            shutil.rmtree(d, ignore_errors=True)
    return r


def fmt(v, spec):
    return "n/a" if v is None else spec % v


def fastest(times):
    return min(times) if times else None


def median(times):
    if not times:
        return None
    s = sorted(times)
    n = len(s)
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2


def pair(times, spec="%.2f"):
    """'fastest / median' of a list of times."""
    if not times:
        return "n/a"
    return (spec + " / " + spec) % (fastest(times), median(times))


def own_work(r, run, pick, suffix=""):
    """The program's own work in a run: its wall time less the protocol alone
    (the same calls for the build before: compare_runs.py shows it)."""
    run_s, protocol = pick(r.get(run + suffix, [])), pick(r["protocol_" + run])
    return None if run_s is None or protocol is None else run_s - protocol


def ratio(v, floor):
    return "n/a" if v is None or floor is None else "%.1fx" % (v / max(floor, 1e-6))


def walk_ns(r):
    for name, count, secs in r["phases"]:
        if name == "balance.walk" and count:
            return secs * 1e9 / count
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--scales", default="small,medium,stores")
    ap.add_argument("--work", default=None)
    ap.add_argument("--runs", type=int, default=3, help="timed runs of the program and the peer (at least 3)")
    ap.add_argument("--floor-runs", type=int, default=5, help="timed runs of the floor (at least 5)")
    ap.add_argument("--protocol-runs", type=int, default=3, help="timed replays of the protocol")
    ap.add_argument("--smoke", action="store_true",
                    help="one run of each, no peer: checks that everything runs and agrees, times nothing worth quoting")
    ap.add_argument("--before", default=None,
                    help="an older build: its first and steady runs timed beside, in this same invocation")
    ap.add_argument("--real-flushes", default=None,
                    help="scales whose first run is also timed with real flushes (default: every scale; none: no scale)")
    ap.add_argument("--share-scales", default="small",
                    help="scales whose runs are also timed through a share with a latency per operation (none: no scale)")
    ap.add_argument("--share-latency", type=int, default=100, help="the share's latency per operation, microseconds")
    ap.add_argument("--phase-store", type=int, default=SECOND_TABLE_STORE + 1)
    ap.add_argument("--keep", action="store_true", help="keep the chains")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    args.work = os.path.abspath(args.work or os.path.join(args.build, "bench", "work"))
    args.before = os.path.abspath(args.before) if args.before else None
    if args.real_flushes is None:
        args.real_flushes = "none" if args.smoke else args.scales
    args.real_flushes = [s for s in args.real_flushes.split(",") if s]
    args.share_scales = [] if args.smoke else [s for s in args.share_scales.split(",") if s]
    if args.smoke:
        args.runs = args.floor_runs = args.protocol_runs = 1
    elif args.runs < 3 or args.floor_runs < 5 or args.protocol_runs < 1:
        ap.error("at least 3 runs, 5 floor runs and 1 protocol replay (--smoke for a quick check)")
    scales = [s for s in args.scales.split(",") if s]
    for s in scales:
        if s not in SCALES:
            ap.error("unknown scale " + s)
    if not have("eatmydata"):
        print("note: eatmydata not found; flushes are timed at their real cost", file=sys.stderr)
    args.peer = None if args.smoke else peer_python()
    if not args.smoke and not args.peer:
        print("note: the pandas + numpy peer is skipped: python3-pandas and python3-numpy are not installed "
              "(bench/run_bench.sh installs them when run as root)", file=sys.stderr)
    failures, results = [], []
    for s in scales:
        results.append((s, bench_scale(s, args, failures)))

    rows = [
        ("stores x products x movements", lambda r: r["chain"]),
        ("largest table file, MB", lambda r: "%.1f" % r["largest_mb"]),
        ("floor, first state: s", lambda r: pair(r["floor_first"], "%.3f")),
        ("first run: s", lambda r: pair(r["first"])),
        ("sharing protocol alone, first: s", lambda r: pair(r["protocol_first"])),
        ("first run minus protocol: s", lambda r: "%s / %s" % (fmt(own_work(r, "first", fastest), "%.2f"),
                                                                fmt(own_work(r, "first", median), "%.2f"))),
        ("  / floor", lambda r: "%s / %s" % (ratio(own_work(r, "first", fastest), fastest(r["floor_first"])),
                                             ratio(own_work(r, "first", median), median(r["floor_first"])))),
        ("first run / floor", lambda r: "%s / %s" % (ratio(fastest(r["first"]), fastest(r["floor_first"])),
                                                     ratio(median(r["first"]), median(r["floor_first"])))),
        ("first run, real flushes: s", lambda r: fmt(r["first_real"], "%.2f")),
        ("first run: flushes", lambda r: fmt(r["flush_first"], "%d")),
        ("pandas + numpy peer: s", lambda r: pair(r["peer"])),
        ("floor, steady state: s", lambda r: pair(r["floor_steady"], "%.3f")),
        ("steady run: s", lambda r: pair(r["steady"])),
        ("sharing protocol alone, steady: s", lambda r: pair(r["protocol_steady"])),
        ("steady run minus protocol: s", lambda r: "%s / %s" % (fmt(own_work(r, "steady", fastest), "%.2f"),
                                                                 fmt(own_work(r, "steady", median), "%.2f"))),
        ("  / floor", lambda r: "%s / %s" % (ratio(own_work(r, "steady", fastest), fastest(r["floor_steady"])),
                                             ratio(own_work(r, "steady", median), median(r["floor_steady"])))),
        ("steady run / floor", lambda r: "%s / %s" % (ratio(fastest(r["steady"]), fastest(r["floor_steady"])),
                                                      ratio(median(r["steady"]), median(r["floor_steady"])))),
        ("steady run: flushes", lambda r: fmt(r["flush_steady"], "%d")),
        ("central ops per appended row (first, stock job)",
         lambda r: per_row(r["first_ops"], PHASES[0], r["first_jobs"] and r["first_jobs"]["se_prod"][1])),
        ("central ops per updated row (first, movement job)",
         lambda r: per_row(r["first_ops"], PHASES[1], r["first_jobs"] and r["first_jobs"]["se_movnf"][1])),
        ("central ops per seek (steady, stock job)",
         lambda r: per_row(r["steady_ops"], PHASES[0], r["steady_jobs"] and r["steady_jobs"]["se_prod"][0])),
        ("central ops, first / steady run",
         lambda r: "%s / %s" % tuple(fmt(sum(sum(k.values()) for k in r[run + "_ops"].values())
                                         if r[run + "_ops"] else None, "%d") for run in ("first", "steady"))),
        ("first run local / through share: s",
         lambda r: "%s / %s" % (fmt(r["first_local"], "%.2f"), fmt(r["first_share"], "%.2f"))),
        ("steady run local / through share: s",
         lambda r: "%s / %s" % (fmt(r["steady_local"], "%.2f"), fmt(r["steady_share"], "%.2f"))),
        ("balance walk: ns per row visit", lambda r: fmt(walk_ns(r), "%.1f")),
        ("peak memory, first / steady: MB", lambda r: "%.1f / %.1f" % (r["first_mb"], r["steady_mb"])),
        ("peak memory / largest table", lambda r: "%.2fx" % (max(r["first_mb"], r["steady_mb"]) /
                                                             max(r["largest_mb"], 1e-6))),
        ("rows differing program/floor", lambda r: "%d" % r["rows_differ"]),
        ("rows differing peer/floor", lambda r: fmt(r["peer_differ"], "%d")),
    ]
    if args.before:
        for run in ("first", "steady"):
            rows += [
                ("%s run, build before: s" % run, lambda r, run=run: pair(r[run + "_before"])),
                ("%s run minus protocol, before: s" % run,
                 lambda r, run=run: "%s / %s" % (fmt(own_work(r, run, fastest, "_before"), "%.2f"),
                                                 fmt(own_work(r, run, median, "_before"), "%.2f"))),
                ("  / floor, before", lambda r, run=run: "%s / %s" % (
                    ratio(own_work(r, run, fastest, "_before"), fastest(r["floor_" + run])),
                    ratio(own_work(r, run, median, "_before"), median(r["floor_" + run])))),
            ]
    phase_names = []
    for _, r in results:
        for p in r["phases"]:
            if p[0] not in phase_names:
                phase_names.append(p[0])

    def phase_cell(r, pname):
        for n, count, secs in r["phases"]:
            if n == pname:
                return "%.3fs %.2fus" % (secs, secs * 1e6 / count if count else 0)
        return "n/a"

    for pname in phase_names:
        rows.append(("phase %s (1 store)" % pname, lambda r, p=pname: phase_cell(r, p)))
    print("Times are the fastest / the median of %d runs of the program and the peer, %d of the floor, "
          "%d replays of the protocol, all in this invocation with the page cache warm; flushes are free "
          "(eatmydata) except in the run marked real." % (args.runs, args.floor_runs, args.protocol_runs))
    width = max(len(label) for label, _ in rows) + 2
    print("%-*s" % (width, "figure") + "".join("%22s" % s for s, _ in results))
    for label, get in rows:
        print("%-*s" % (width, label) + "".join("%22s" % get(r) for _, r in results))
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
