#!/usr/bin/env python3
"""Whole-run benchmark of zova_divavizurov against its floor.

For each scale it writes a sample chain, then measures side by side:
  - the program's first run (every table changed, balance table empty) and a
    steady run (every store table touched again, rows present, about 1% of
    stocks and 0.1% of movements changed): wall time and peak memory, timed
    under eatmydata so that flushes to disk cost nothing;
  - the number of flushes (fsync, fdatasync) each run makes, counted by strace
    on a second copy of the chain (strace answers the calls itself, so they
    cost nothing there either);
  - the floor (build/bench/floor): every input read once, movements summed in
    arrays, every balance row written once; its rows are compared with the
    program's after the first run, so both do the same job;
  - per-phase figures of each job (build/bench/phase_bench on one store);
  - the sharing protocol's own cost (build/bench/protocol_cost): the lock,
    read and write calls that the run's seeks, appends and updates of the
    shared balance table must make, replayed alone with no table logic. No
    program that shares the table with the chain's other programs can be
    faster than that, so it is shown beside the floor.
  - the program's own work: each run's wall time minus the protocol alone,
    beside the floor, and the balance walk's cost per row visit (phase
    balance.walk: the table read in record order, the store field of every
    row compared, as the movement job does once per store).
The last lines give the ratios program/floor and peak memory/largest table
file, what the protocol alone costs as a multiple of the floor, and the
program minus the protocol as a multiple of the floor.

usage: run_bench.py --build DIR [--scales small,medium,large,stores] [--work DIR]
                    [--phase-store N] [--keep]
Exit status 1 when a run fails or the floor's rows differ from the program's.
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
    seeks = written = 0
    job = None
    with open(out_path, "rb") as f:
        for line in f.read().decode("latin-1").replace("\r", "\n").split("\n"):
            m = re.match(r"Processara \S*?(se_prod|se_movnf) ", line)
            if m:
                job = m.group(1)
            m = re.match(r"(Atualizou|Processou)\s+([\d.]+) registros", line)
            if m:
                n = int(m.group(2).replace(".", ""))
                if m.group(1) == "Atualizou":
                    written += n
                elif job == "se_prod":
                    seeks += n
    return seeks, written


def protocol_seconds(build, scratch, out_path, appends):
    """Time of the lock, read and write calls the run's shared-table work requires."""
    seeks, written = report_counts(out_path)
    updates = max(0, written - appends)
    # A seek that finds no row is answered under the index lock that writes
    # back the previous row; the append that follows is counted whole.
    seeks = max(0, seeks - appends)
    r = subprocess.run([os.path.join(build, "bench", "protocol_cost"), scratch, str(seeks), str(appends),
                        str(updates)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.stderr.write("protocol_cost failed: %s\n" % r.stderr[-1000:])
        return None
    return float(r.stdout.split()[1])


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


def bench_scale(name, args, failures):
    stores, products, movements = SCALES[name]
    build = args.build
    program = os.path.join(build, "zova_divavizurov")
    floor = os.path.join(build, "bench", "floor")
    phase = os.path.join(build, "bench", "phase_bench")
    base = os.path.join(args.work, name)
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    pristine, timed, counted = (os.path.join(base, d) for d in ("pristine", "timed", "counted"))
    print("[%s] writing the chain: %d stores x %d products x %d movements" % (name, stores, products, movements),
          file=sys.stderr)
    subprocess.run([os.path.join(build, "tools", "make_sample_chain"), "--out", pristine, "--stores", str(stores),
                    "--products", str(products), "--movements", str(movements), "--seed", str(SEED),
                    "--second-table", str(SECOND_TABLE_STORE)], check=True, stdout=subprocess.DEVNULL)
    for d in (timed, counted):
        shutil.copytree(pristine, d, copy_function=shutil.copy2)
    r = {"chain": "%dx%dx%d" % (stores, products, movements)}

    print("[%s] floor and first run" % name, file=sys.stderr)
    code, r["floor_first_s"], r["floor_first_mb"] = run_measured([floor, pristine, os.path.join(base, "floor_first.dbf")], base)
    if code:
        failures.append("%s: floor failed" % name)
    rows_before = balance_rows(timed)
    code, r["first_s"], r["first_mb"] = run_measured([program], timed, stdout_path=os.path.join(base, "first.out"))
    if code:
        failures.append("%s: first run failed" % name)
    r["protocol_first_s"] = protocol_seconds(build, base, os.path.join(base, "first.out"),
                                             balance_rows(timed) - rows_before)
    diff, detail = compare_rows(os.path.join(timed, "central", "se_prdlj.dbf"), os.path.join(base, "floor_first.dbf"))
    r["rows_differ"] = diff
    if diff:
        failures.append("%s: %d balance rows differ between the program and the floor; %s" % (name, diff, detail))
    r["largest_mb"] = largest_table(timed)

    print("[%s] per-phase figures (store %d)" % (name, args.phase_store), file=sys.stderr)
    ph = subprocess.run((["eatmydata"] if have("eatmydata") else []) +
                        [phase, timed, str(args.phase_store), os.path.join(base, "phase")],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if ph.returncode != 0:
        failures.append("%s: phase_bench failed: %s" % (name, ph.stderr[-1000:]))
    r["phases"] = []
    for line in ph.stdout.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[0] == "phase":
            r["phases"].append((parts[1], int(parts[2]), float(parts[3])))

    print("[%s] steady run" % name, file=sys.stderr)
    stamp = time.time() + 120  # a table date the first run did not see
    touch_chain(timed, stores, stamp)
    code, r["floor_steady_s"], r["floor_steady_mb"] = run_measured([floor, timed, os.path.join(base, "floor_steady.dbf")], base)
    rows_before = balance_rows(timed)
    code, r["steady_s"], r["steady_mb"] = run_measured([program], timed, stdout_path=os.path.join(base, "steady.out"))
    if code:
        failures.append("%s: steady run failed" % name)
    r["protocol_steady_s"] = protocol_seconds(build, base, os.path.join(base, "steady.out"),
                                              balance_rows(timed) - rows_before)

    print("[%s] counting flushes" % name, file=sys.stderr)
    r["flush_first"] = count_flushes([program], counted, os.path.join(base, "strace_first.txt"))
    touch_chain(counted, stores, stamp)
    r["flush_steady"] = count_flushes([program], counted, os.path.join(base, "strace_steady.txt"))
    if not args.keep:
        for d in (pristine, timed, counted):
            shutil.rmtree(d, ignore_errors=True)
    return r


def fmt(v, spec):
    return "n/a" if v is None else spec % v


def minus_protocol(r, run):
    """The program's own work in a run: its wall time less the protocol alone."""
    protocol = r["protocol_%s_s" % run]
    return None if protocol is None else r["%s_s" % run] - protocol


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
    ap.add_argument("--phase-store", type=int, default=SECOND_TABLE_STORE + 1)
    ap.add_argument("--keep", action="store_true", help="keep the chains")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    args.work = os.path.abspath(args.work or os.path.join(args.build, "bench", "work"))
    scales = [s for s in args.scales.split(",") if s]
    for s in scales:
        if s not in SCALES:
            ap.error("unknown scale " + s)
    if not have("eatmydata"):
        print("note: eatmydata not found; flushes are timed at their real cost", file=sys.stderr)
    failures, results = [], []
    for s in scales:
        results.append((s, bench_scale(s, args, failures)))

    rows = [
        ("stores x products x movements", lambda r: r["chain"]),
        ("largest table file, MB", lambda r: "%.1f" % r["largest_mb"]),
        ("first run: wall s", lambda r: "%.2f" % r["first_s"]),
        ("first run: peak MB", lambda r: "%.1f" % r["first_mb"]),
        ("first run: flushes", lambda r: fmt(r["flush_first"], "%d")),
        ("steady run: wall s", lambda r: "%.2f" % r["steady_s"]),
        ("steady run: peak MB", lambda r: "%.1f" % r["steady_mb"]),
        ("steady run: flushes", lambda r: fmt(r["flush_steady"], "%d")),
        ("floor, first: wall s", lambda r: "%.2f" % r["floor_first_s"]),
        ("floor, steady: wall s", lambda r: "%.2f" % r["floor_steady_s"]),
        ("floor: peak MB", lambda r: "%.1f" % max(r["floor_first_mb"], r["floor_steady_mb"])),
        ("sharing protocol alone, first: s", lambda r: fmt(r["protocol_first_s"], "%.2f")),
        ("sharing protocol alone, steady: s", lambda r: fmt(r["protocol_steady_s"], "%.2f")),
        ("first run minus protocol: s", lambda r: fmt(minus_protocol(r, "first"), "%.2f")),
        ("steady run minus protocol: s", lambda r: fmt(minus_protocol(r, "steady"), "%.2f")),
        ("balance walk: ns per row visit", lambda r: fmt(walk_ns(r), "%.1f")),
        ("rows differing program/floor", lambda r: "%d" % r["rows_differ"]),
    ]
    phase_names = []
    for _, r in results:
        for p in r["phases"]:
            if p[0] not in phase_names:
                phase_names.append(p[0])

    def phase_cell(r, pname):
        for n, count, secs in r["phases"]:
            if n == pname:
                return "%.3fs %.1fus" % (secs, secs * 1e6 / count if count else 0)
        return "n/a"

    for pname in phase_names:
        rows.append(("phase %s (1 store)" % pname, lambda r, p=pname: phase_cell(r, p)))
    width = max(len(label) for label, _ in rows) + 2
    print("%-*s" % (width, "figure") + "".join("%18s" % s for s, _ in results))
    for label, get in rows:
        print("%-*s" % (width, label) + "".join("%18s" % get(r) for _, r in results))
    for f in failures:
        print("FAILED: " + f)
    ratios = []
    for s, r in results:
        def over_floor(v, floor):
            return "n/a" if v is None else "%.2fx" % (v / max(floor, 1e-6))
        ratios.append("%s first %s steady %s memory %.2fx (protocol alone: first %s steady %s)" % (
            s, over_floor(r["first_s"], r["floor_first_s"]), over_floor(r["steady_s"], r["floor_steady_s"]),
            r["first_mb"] / max(r["largest_mb"], 1e-6) if r["first_mb"] >= r["steady_mb"]
            else r["steady_mb"] / max(r["largest_mb"], 1e-6),
            over_floor(r["protocol_first_s"], r["floor_first_s"]), over_floor(r["protocol_steady_s"], r["floor_steady_s"])))
    print("ratios program/floor (memory: peak/largest table file): " + "; ".join(ratios))
    own = []
    for s, r in results:
        def over(v, floor):
            return "n/a" if v is None else "%.2fx" % (v / max(floor, 1e-6))
        own.append("%s first %s steady %s" % (s, over(minus_protocol(r, "first"), r["floor_first_s"]),
                                              over(minus_protocol(r, "steady"), r["floor_steady_s"])))
    print("ratios (program minus protocol alone)/floor: " + "; ".join(own))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
