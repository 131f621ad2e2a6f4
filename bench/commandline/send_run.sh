#!/usr/bin/env bash
# Whole "norvane --sendmsg" runs to three handsets against the loopback platform, beside a plain
# TLS connect to the same platform (openssl s_client) as the floor; the first run after sign-up
# (no certificate stored yet); a send to fifty handsets whose certificates are stored beside the
# first run to the same fifty (with the durable commits that first run makes, read from the
# identity file's change counter); and the start-up case, a run that stops at an argument error,
# beside "openssl version", which loads the same TLS libraries. A send with a given message id
# (no step of the message-id counter, so no durable commit) shows what that commit costs. The
# commands run interleaved, one of each per round, so a change in the machine's load hits them
# alike. Each round also times, in this script, a standalone durable commit of the counter row on
# a copy of the identity file (same size, same directory, the same syncs as the store's: SQLite's
# rollback journal with its default full syncs, then a sync of the directory), so that the send
# run can be set against a bare TLS connect plus that commit. Prints the median wall time and the
# peak resident memory of each. Deliveries are counted, not only time: for every norvane run, the
# "Message sent" lines it printed against the messages the platform read on its connections
# (deliveries.py), and its end against the platform's read of its last message. A second loop of
# DELIVERY_RUNS rounds (default RUNS) sends to 1, 3, 10, 20 and 50 known handsets, and, with
# BASELINE naming another norvane program (an earlier build), the same with it, interleaved.
# Usage: [BASELINE=prog] [DELIVERY_RUNS=n] send_run.sh [RUNS] [BUILD_DIR]
# BUILD_DIR (default build/release) must hold Release builds of norvane and norvane-devplatform.
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNS=${1:-30}
BUILD=${2:-build/release}
. bench/commandline/bench_setup.sh
bench_setup norvane-bench 4433 127.0.0.1 < <(seq -f '155501%05g' 1 50)
SEND=(--sendmsg -d 15550100001 -d 15550100002 -d 15550100003 -c "Disk full on db1" -n Ops
      --serveraddr 127.0.0.1 -q)
FIFTY=(--sendmsg -c "Disk full on db1" -n Ops --serveraddr 127.0.0.1 -q)
for n in $(seq -f '155501%05g' 1 50); do FIFTY+=(-d "$n"); done
"$NORVANE" "${FIFTY[@]}" >/dev/null  # stores the fifty certificates (and so the three)

# Each command is spawned directly and reaped: its wall time, nothing of a wrapper. The peak
# resident sizes come from a second, untimed pass under /usr/bin/time (a spawned child's own
# figure would start from this script's). The first-run case gets its copy of the signed-up
# identity before the clock starts.
export NORVANE WORK IDENTITY RUNS DELIVERY_RUNS=${DELIVERY_RUNS:-$RUNS} BASELINE=${BASELINE:-}
python3 - "${SEND[@]}" <<'PY'
import os, sys, time, shutil, sqlite3, statistics
sys.path.insert(0, "bench/commandline")
import deliveries

send = sys.argv[1:]
fifty = [a for i, a in enumerate(send) if a != "-d" and (i == 0 or send[i - 1] != "-d")]
fifty += [x for i in range(1, 51) for x in ("-d", "155501%05d" % i)]
norvane, work, identity = os.environ["NORVANE"], os.environ["WORK"], os.environ["IDENTITY"]
env = dict(os.environ)
first_env = dict(env, HOME=os.path.join(work, "first"))
cases = {
    "tls": (["openssl", "s_client", "-connect", "127.0.0.1:4433", "-CAfile",
             env["NORVANE_CA_FILE"], "-servername", env["NORVANE_SERVER_NAME"],
             "-verify_return_error", "-quiet", "-no_ign_eof"], env),
    "send": ([norvane] + send, env),
    "givenid": ([norvane] + send + ["--msgid", "7"], env),
    "first": ([norvane] + send, first_env),
    "send50": ([norvane] + fifty, env),
    "first50": ([norvane] + fifty, first_env),
    "version": (["openssl", "version"], env),
    "argerror": ([norvane, "-v"], env),
}
null = os.open(os.devnull, os.O_RDWR)
acts = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1),
        (os.POSIX_SPAWN_DUP2, null, 2)]
rss_file = os.path.join(work, "rss")
probe = os.path.join(os.environ["HOME"], os.path.dirname(identity), "commit-probe.db")
shutil.copyfile(os.path.join(os.environ["HOME"], identity), probe)
os.chmod(probe, 0o600)


def commit():
    """The store's counter step: an immediate transaction, then a sync of the directory."""
    t0 = time.perf_counter_ns()
    db = sqlite3.connect(probe, isolation_level=None)
    db.execute("BEGIN IMMEDIATE")
    row = db.execute("SELECT val FROM cfg WHERE key = '_cnt'").fetchone()
    n = int(row[0]) + 1 if row else 1
    if row:
        db.execute("UPDATE cfg SET val = ? WHERE key = '_cnt'", (str(n),))
    else:
        db.execute("INSERT INTO cfg (val, key) VALUES (?, '_cnt')", (str(n),))
    db.execute("COMMIT")
    db.close()
    fd = os.open(os.path.dirname(probe), os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(fd)
    os.close(fd)
    return (time.perf_counter_ns() - t0) / 1e6


def change_counter(path):
    """SQLite's file change counter: one step for every committed write transaction."""
    with open(path, "rb") as f:
        return int.from_bytes(f.read(28)[24:28], "big")


first_commits = []


runs = deliveries.Runs(work, os.path.join(work, "platform"))


def run(name, argv, e, counted=True):
    dst = os.path.join(work, "first", identity)
    if name.startswith("first"):
        shutil.copyfile(os.path.join(work, "signed-up.db"), dst)
        os.chmod(dst, 0o600)
    elapsed = runs.run(name if counted and argv[0] == norvane and name != "argerror" else None,
                       argv, e)
    if name == "first50" and argv[0] == norvane:
        first_commits.append(change_counter(dst) -
                             change_counter(os.path.join(work, "signed-up.db")))
    return elapsed


times = {n: [] for n in cases}
times["commit"] = []
rss = {n: 0 for n in cases}
for _ in range(int(os.environ["RUNS"])):
    for name, (argv, e) in cases.items():
        times[name].append(run(name, argv, e))
    times["commit"].append(commit())

def to(n, program):
    return [program] + [a for a in send if a not in dests] + [
        x for i in range(1, n + 1) for x in ("-d", "155501%05d" % i)]


dests = {"-d"} | {"155501%05d" % i for i in range(1, 4)}
programs = [("", norvane)] + ([("base ", os.environ["BASELINE"])] if os.environ["BASELINE"] else [])
for _ in range(int(os.environ["DELIVERY_RUNS"])):
    for n in (1, 3, 10, 20, 50):
        for side, program in programs:
            runs.run(f"{side}known {n}", to(n, program), env)
for _ in range(5):
    for name, (argv, e) in cases.items():
        run(name, ["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv, e, counted=False)
        with open(rss_file) as f:
            rss[name] = max(rss[name], int(f.read().split()[-1]))

med = {n: statistics.median(t) for n, t in times.items()}
labels = {
    "tls": "openssl s_client connect (floor)",
    "commit": "durable commit of the counter row",
    "send": "norvane --sendmsg, 3 known handsets",
    "givenid": "the same with --msgid (no counter step)",
    "first": "norvane --sendmsg, first run after sign-up",
    "send50": "norvane --sendmsg, 50 known handsets",
    "first50": "the same, first run after sign-up",
    "version": "openssl version",
    "argerror": "norvane -v (argument error)",
}
print(f"runs: {os.environ['RUNS']}, interleaved")
for n, label in labels.items():
    memory = f", peak RSS {rss[n]:6d} kB" if n in rss else ""
    print(f"{label:<46} median {med[n]:7.2f} ms{memory}")
print(f"send run / (TLS connect + counter commit): "
      f"{med['send'] / (med['tls'] + med['commit']):.2f}x (goal <= ~1.3x)")
print(f"send run / floor: {med['send'] / med['tls']:.2f}x (goal <= 1.5x); "
      f"first run / floor: {med['first'] / med['tls']:.2f}x; "
      f"given id / floor: {med['givenid'] / med['tls']:.2f}x")
print(f"first run to 50 / known send to 50: {med['first50'] / med['send50']:.2f}x (goal <= 1.3x); "
      f"durable commits of a first run to 50: {min(first_commits)}-{max(first_commits)} "
      f"(goal <= 2)")
print(f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
print(f"argument error / openssl version: {med['argerror'] / med['version']:.2f}x (goal <= 1x)")
runs.settle()
print("deliveries (goal: 0 lost; the run ends at most one round trip after its last write):")
for line in runs.summary():
    print("  " + line)
print(f"peak resident: {rss['send'] / 1024:.1f} MB, first run {rss['first'] / 1024:.1f} MB "
      f"(goal < 20 MB)")
PY
