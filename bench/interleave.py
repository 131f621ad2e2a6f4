#!/usr/bin/env python3
"""Runs Google Benchmark binaries by turns and prints each row's median for each of them.

    interleave.py [--rounds 9] [--filter REGEX] [--cpus 12-14] LABEL=BINARY ... [-- ARGS]

Each round runs every binary once (one repetition of every selected row, rows in random order),
pinned with taskset to the cores given, so that a change of load falls on all of them alike. The
medians are of the rounds' real times; the load average is printed before and after. ARGS go to
every binary (for example --benchmark_min_time=0.2).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile


def main() -> int:
    argv = sys.argv[1:]
    extra = []
    if "--" in argv:
        cut = argv.index("--")
        argv, extra = argv[:cut], argv[cut + 1:]
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--filter", default=".")
    parser.add_argument("--cpus", default="12-14")
    parser.add_argument("binaries", nargs="+", help="LABEL=BINARY")
    args = parser.parse_args(argv)
    binaries = [b.split("=", 1) for b in args.binaries]
    times = {label: {} for label, _ in binaries}
    print("load before:", open("/proc/loadavg").read().strip())
    # The rows go to a file: a binary may print to its standard output as well.
    result = tempfile.NamedTemporaryFile(suffix=".json", delete=False).name
    for _ in range(args.rounds):
        for label, binary in binaries:
            run = subprocess.run(
                ["taskset", "-c", args.cpus, binary, f"--benchmark_filter={args.filter}",
                 "--benchmark_enable_random_interleaving=true", f"--benchmark_out={result}",
                 "--benchmark_out_format=json"] + extra,
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=os.environ)
            if run.returncode != 0:
                sys.stderr.write(run.stderr)
                return run.returncode
            with open(result) as f:
                rows = json.load(f)["benchmarks"]
            for row in rows:
                if row.get("run_type") != "iteration" or "error_occurred" in row:
                    continue
                scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[row["time_unit"]]
                times[label].setdefault(row["name"], []).append(row["real_time"] * scale)
    os.unlink(result)
    print("load after: ", open("/proc/loadavg").read().strip())
    names = []
    for label, _ in binaries:
        names += [n for n in times[label] if n not in names]
    labels = [label for label, _ in binaries]
    print(f"{'row':60} " + " ".join(f"{label + ' ns':>14}" for label in labels))
    for name in names:
        cells = []
        for label in labels:
            runs = times[label].get(name)
            cells.append(f"{statistics.median(runs):14.1f}" if runs else f"{'-':>14}")
        print(f"{name:60} " + " ".join(cells))
    return 0


if __name__ == "__main__":
    sys.exit(main())
