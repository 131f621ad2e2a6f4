#!/usr/bin/env bash
# Whole "norvane --sendmsg" runs through a proxy that delays every chunk by 25 ms each way (a
# 50 ms round trip), as a user on a real network sees them: a plain TLS connect (openssl
# s_client) as the floor, sends to 1, 3, 10, 20 and 50 handsets whose certificates are stored, and
# the first runs after sign-up to 3 and to 50. The commands run interleaved, one of each per round.
# Prints each median wall time in round trips (wall time / 50 ms), and counts deliveries: the
# "Message sent" lines of each run against the messages the platform read on its connections,
# and the run's end after its last write (deliveries.py).
# Usage: send_delayed.sh [RUNS] [BUILD_DIR] [DELAY_MS]
# BUILD_DIR (default build/release) must hold Release builds of norvane and norvane-devplatform.
# The proxy listens on $PROXY_HOST:4433 (default 127.0.0.2, a loopback address that tests on
# 127.0.0.1:4433 do not use); the platform on a free port of 127.0.0.1. With BASELINE naming
# another norvane program (an earlier build), its sends to 1, 3, 10, 20 and 50 run in the same
# rounds.
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNS=${1:-10}
BUILD=${2:-build/release}
DELAY_MS=${3:-25}
PROXY_HOST=${PROXY_HOST:-127.0.0.2}
. bench/commandline/bench_setup.sh
start_proxy() {
  python3 bench/commandline/delay_proxy.py "$PROXY_HOST" 4433 127.0.0.1 "$PORT" "$DELAY_MS" \
    > "$WORK/proxy.out" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 1 100); do grep -q '^ready' "$WORK/proxy.out" && break; sleep 0.1; done
}
bench_setup norvane-delayed 0 "$PROXY_HOST" start_proxy < <(seq -f '155501%05g' 1 50)
# Stores the fifty certificates.
DESTS=()
for n in $(seq -f '155501%05g' 1 50); do DESTS+=(-d "$n"); done
"$NORVANE" --sendmsg "${DESTS[@]}" -c "Disk full on db1" -n Ops --serveraddr "$PROXY_HOST" -q \
  >/dev/null

export NORVANE WORK IDENTITY RUNS PROXY_HOST DELAY_MS BASELINE=${BASELINE:-}
python3 - <<'PY'
import os, shutil, statistics, sys, time
sys.path.insert(0, "bench/commandline")
import deliveries

norvane, work, identity = os.environ["NORVANE"], os.environ["WORK"], os.environ["IDENTITY"]
host, rtt_ms = os.environ["PROXY_HOST"], 2 * int(os.environ["DELAY_MS"])
env = dict(os.environ)
first_env = dict(env, HOME=os.path.join(work, "first"))


def send(n, program=norvane):
    argv = [program, "--sendmsg", "-c", "Disk full on db1", "-n", "Ops", "--serveraddr", host, "-q"]
    for i in range(1, n + 1):
        argv += ["-d", "155501%05d" % i]
    return argv


cases = {
    "tls": (["openssl", "s_client", "-connect", host + ":4433", "-CAfile",
             env["NORVANE_CA_FILE"], "-servername", env["NORVANE_SERVER_NAME"],
             "-verify_return_error", "-quiet", "-no_ign_eof"], env),
    "send1": (send(1), env),
    "send3": (send(3), env),
    "send10": (send(10), env),
    "send20": (send(20), env),
    "send50": (send(50), env),
    "first3": (send(3), first_env),
    "first50": (send(50), first_env),
}
baseline = os.environ["BASELINE"]
if baseline:
    for n in (1, 3, 10, 20, 50):
        cases[f"base{n}"] = (send(n, baseline), env)
runs = deliveries.Runs(work, os.path.join(work, "platform"))


def run(name, argv, e):
    if name.startswith("first"):
        dst = os.path.join(work, "first", identity)
        shutil.copyfile(os.path.join(work, "signed-up.db"), dst)
        os.chmod(dst, 0o600)
    return runs.run(None if name == "tls" else name, argv, e)


times = {n: [] for n in cases}
for _ in range(int(os.environ["RUNS"])):
    for name, (argv, e) in cases.items():
        times[name].append(run(name, argv, e))

med = {n: statistics.median(t) for n, t in times.items()}
rt = {n: m / rtt_ms for n, m in med.items()}
labels = {
    "tls": "openssl s_client connect (floor)",
    "send1": "norvane --sendmsg, 1 known handset",
    "send3": "norvane --sendmsg, 3 known handsets",
    "send10": "norvane --sendmsg, 10 known handsets",
    "send20": "norvane --sendmsg, 20 known handsets",
    "send50": "norvane --sendmsg, 50 known handsets",
    "first3": "first run after sign-up, 3 handsets",
    "first50": "first run after sign-up, 50 handsets",
}
if baseline:
    for n in (1, 3, 10, 20, 50):
        labels[f"base{n}"] = f"baseline program, {n} known handset" + ("s" if n > 1 else "")
print(f"runs: {os.environ['RUNS']}, interleaved; round trip {rtt_ms} ms through the proxy")
for n, label in labels.items():
    lo, hi = min(times[n]) / rtt_ms, max(times[n]) / rtt_ms
    print(f"{label:<40} median {med[n]:7.1f} ms = {rt[n]:4.2f} RT (range {lo:.2f}-{hi:.2f})")
worst = max(rt[n] for n in ("send3", "send10", "send20", "send50")) - rt["send1"]
print(f"most a known send to N costs over a send to one: {worst:+.2f} RT (goal <= +0.5)")
print(f"first run to 3 over a known send to 3: {rt['first3'] - rt['send3']:+.2f} RT "
      f"(goal <= +1)")
print(f"first run to 50 over a known send to 50: {rt['first50'] - rt['send50']:+.2f} RT "
      f"(goal <= +0.5)")
print(f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
runs.settle()
print("deliveries (goal: 0 lost; the run ends at most one round trip after its last write):")
for line in runs.summary(one_way_ms=rtt_ms / 2, rtt_ms=rtt_ms):
    print("  " + line)
PY
