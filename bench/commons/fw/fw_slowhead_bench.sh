#!/usr/bin/env bash
# Slow heads from many addresses: fwdemo (no database) is held by 10,000 connections from the
# 100 loopback addresses 127.0.0.2 to 127.0.0.101 (100 each, bound before connecting), half of
# them sending nothing and half sending a head one short header line every 2 s (each one the
# server closes is opened again). While they are held, four visitors from 127.0.0.1 fetch the
# 1 ms page for 10 s, each request on a new connection with the connect counted. Then the
# attack stops, and after the head deadline (10 s) and 2 s more the server's threads, resident
# size and open descriptors are compared with its idle figures from before the attack. The
# goal: the fast page's p99 under 50 ms, threads and memory bounded, all back to idle. Last, a
# burst of 1,000 requests of the 2-second page from 10 addresses grows the worker pool; the
# threads are counted at its height and again 14 s after the burst (the extra workers' idle
# time is 10 s).
# With BODIES=N each address also holds N slow bodies: POSTs declaring 60,000 bytes and sending
# one byte every 4 s (fw_slowbody_bench.sh runs it so); AFTER=S waits S s after the attack
# instead of 12.
#
#   bash bench/commons/fw/fw_slowhead_bench.sh
#   CONNECTIONS=N ADDRESSES=M to change the load; FWDEMO=path/to/fwdemo to measure a given
#   build (default: builds build/release).
set -euo pipefail
cd "$(dirname "$0")/../../.."
# shellcheck source=bench/commons/fw/fwdemo_bench.sh
. bench/commons/fw/fwdemo_bench.sh
fwdemo_binary
CONNECTIONS=${CONNECTIONS:-10000}
ADDRESSES=${ADDRESSES:-100}
BODIES=${BODIES:-0}
AFTER=${AFTER:-12}
command -v python3 >/dev/null || { echo "needs python3" >&2; exit 1; }
# The server and the attacker each hold about CONNECTIONS descriptors.
ulimit -n "$(ulimit -Hn)"
(( $(ulimit -n) > CONNECTIONS + BODIES * ADDRESSES + 1000 )) || { echo "the descriptor limit $(ulimit -n) is too low" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/fwslowhead.XXXXXX")
DEMO_PID=""
ATTACK_PID=""
cleanup() {
  [[ -n "$ATTACK_PID" ]] && { kill "$ATTACK_PID" 2>/dev/null || true; wait "$ATTACK_PID" 2>/dev/null || true; }
  [[ -n "$DEMO_PID" ]] && { kill -TERM "$DEMO_PID" 2>/dev/null || true; wait "$DEMO_PID" 2>/dev/null || true; }
  rm -rf "$WORK"
}
trap cleanup EXIT

: >"$WORK/fwdemo.conf"
fwdemo_start "$WORK" "$WORK/fwdemo.conf"

cat >"$WORK/attack.py" <<'PY'
import os, selectors, socket, sys, time

count, addresses, port, stop_file = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
bodies = int(sys.argv[5]) * addresses
sel = selectors.DefaultSelector()
state = {}  # socket -> [index, next send time or None, lines sent]
reopened = 0
bodies_closed = 0
failed = 0

def open_one(i):
    global failed
    s = socket.socket()
    s.setblocking(False)
    try:
        s.bind((f"127.0.0.{2 + i % addresses}", 0))
        s.connect_ex(("127.0.0.1", port))
    except OSError:
        failed += 1
        s.close()
        return
    sel.register(s, selectors.EVENT_READ)
    # Odd ones trickle a head, even ones send nothing; those past count trickle a body.
    state[s] = [i, time.monotonic() + 0.1 if i % 2 or i >= count else None, 0]

for i in range(count + bodies):
    open_one(i)
print(f"attack: {len(state)} connections open", flush=True)
while not os.path.exists(stop_file):
    now = time.monotonic()
    for key, _ in sel.select(timeout=0.05):
        s = key.fileobj
        try:
            closed = s.recv(4096) == b""
        except OSError:
            closed = True
        if closed:
            i = state.pop(s)[0]
            sel.unregister(s)
            s.close()
            reopened += 1
            bodies_closed += i >= count
            open_one(i)
    for s, st in list(state.items()):
        if st[1] is not None and st[1] <= now:
            if st[0] >= count:
                line = (b"POST /fw?to=DemoFastPage HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        b"Content-Type: application/x-www-form-urlencoded\r\n"
                        b"Content-Length: 60000\r\n\r\n") if st[2] == 0 else b"x"
                st[1] = now + 4
            else:
                line = b"GET /fw?to=DemoFastPage HTTP/1.1\r\n" if st[2] == 0 else b"X-Slow: 1\r\n"
                st[1] = now + 2
            st[2] += 1
            try:
                s.send(line)
            except OSError:
                pass
print(f"attack: closed by the server and opened again: {reopened} (slow bodies among them: "
      f"{bodies_closed}), failed opens: {failed}; open at the end: {len(state)}", flush=True)
for s in state:
    s.close()
PY


threads() { awk '/^Threads:/ {print $2}' "/proc/$DEMO_PID/status"; }
rssMb() { awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$DEMO_PID/status"; }
fds() { ls "/proc/$DEMO_PID/fd" | wc -l; }
figures() { echo "$1: threads $(threads), RSS $(rssMb) MB, descriptors $(fds), load $(cut -d' ' -f1-3 /proc/loadavg)"; }

curl -s -o /dev/null "${URL}fw?to=DemoFastPage"
figures "idle"
/usr/bin/python3 "$WORK/attack.py" "$CONNECTIONS" "$ADDRESSES" "$PORT" "$WORK/stop" "$BODIES" >"$WORK/attack.out" 2>&1 &
ATTACK_PID=$!
for _ in $(seq 1 300); do
  grep -q "connections open" "$WORK/attack.out" && break
  sleep 0.1
done
sleep 3
figures "attack held"
peakThreads=0
peakRss=0
(
  while [[ ! -e "$WORK/fast.done" ]]; do
    echo "$(threads) $(rssMb)"
    sleep 0.5
  done
) >"$WORK/samples" &
SAMPLER=$!
/usr/bin/python3 bench/commons/fw/fw_fastpage.py "$PORT" 10
touch "$WORK/fast.done"
wait "$SAMPLER" || true
read -r peakThreads peakRss < <(awk '{ if ($1 > t) t = $1; if ($2 > r) r = $2 } END { print t, r }' "$WORK/samples")
echo "during the attack: peak threads $peakThreads, peak RSS $peakRss MB"
figures "attack end"
touch "$WORK/stop"
wait "$ATTACK_PID" || true
ATTACK_PID=""
cat "$WORK/attack.out"
sleep "$AFTER"
figures "$AFTER s after the attack"

cat >"$WORK/burst.py" <<'PY'
import selectors, socket, sys

count, port = int(sys.argv[1]), int(sys.argv[2])
request = b"GET /fw?to=DemoSlowPage&ms=2000 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
sel = selectors.DefaultSelector()
statuses = {}
for i in range(count):
    s = socket.socket()
    s.bind((f"127.0.0.{150 + i % 10}", 0))
    s.connect(("127.0.0.1", port))
    s.sendall(request)
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ, bytearray())
while sel.get_map():
    for key, _ in sel.select():
        chunk = key.fileobj.recv(65536)
        if chunk:
            key.data.extend(chunk)
            continue
        status = bytes(key.data[9:12]).decode() or "closed"
        statuses[status] = statuses.get(status, 0) + 1
        sel.unregister(key.fileobj)
        key.fileobj.close()
print("burst answered: " + ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items())))
PY
/usr/bin/python3 "$WORK/burst.py" 1000 "$PORT" &
BURST_PID=$!
sleep 1.5
figures "burst of 1,000 slow pages"
wait "$BURST_PID" || true
sleep 14
figures "14 s after the burst"
