#!/usr/bin/env bash
# Clients that never read: fwdemo on a private PostgreSQL 15, and 800 connections from the 200
# loopback addresses 127.0.0.2 to 127.0.0.201 (4 each, one session per address, a receive
# buffer of 4 KiB) each asking for the pager page's 25,000 rows (a 4 MB page) and reading
# nothing. While they are held (20 s), four visitors from 127.0.0.1 fetch the fast page for
# 10 s, each request on a new connection; the resident size is sampled. Then the readers reset
# their connections, and 15 s later the threads and resident size are taken again. The goal:
# the peak within 300 MB of the fresh process's size, the fast page's p99 under 50 ms.
#
#   bash bench/commons/fw/fw_slowreader_bench.sh
#   READERS=N ADDRESSES=M to change the load; FWDEMO=path/to/fwdemo to measure a given build
#   (default: builds build/release); SHOW_SAMPLES=1 also prints every fifth sample (threads,
#   RSS MB) taken while the readers were held, one a second.
set -euo pipefail
cd "$(dirname "$0")/../../.."
# shellcheck source=bench/commons/fw/fwdemo_bench.sh
. bench/commons/fw/fwdemo_bench.sh
fwdemo_binary
READERS=${READERS:-800}
ADDRESSES=${ADDRESSES:-200}
ulimit -n "$(ulimit -Hn)"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/fwslowreader.XXXXXX")
chmod 0700 "$WORK"
DEMO_PID=""
READERS_PID=""
cleanup() {
  [[ -n "$READERS_PID" ]] && { kill "$READERS_PID" 2>/dev/null || true; wait "$READERS_PID" 2>/dev/null || true; }
  [[ -n "$DEMO_PID" ]] && { kill -TERM "$DEMO_PID" 2>/dev/null || true; wait "$DEMO_PID" 2>/dev/null || true; }
  fwdemo_stop_pg "$WORK"
  rm -rf "$WORK"
}
trap cleanup EXIT
fwdemo_start_pg "$WORK"

cat >"$WORK/readers.py" <<'PY'
import os, socket, struct, sys, time

count, addresses, port, hostport, body, stop_file = (int(sys.argv[1]), int(sys.argv[2]),
    int(sys.argv[3]), sys.argv[4], sys.argv[5].encode(), sys.argv[6])

def session(source):
    s = socket.socket()
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /fw?to=DemoPgPagerPage HTTP/1.1\r\nHost: " + hostport.encode() +
              b"\r\nConnection: close\r\n\r\n")
    answer = b""
    while chunk := s.recv(65536):
        answer += chunk
    s.close()
    head = answer.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    for line in head.split("\r\n"):
        if line.lower().startswith("set-cookie:"):
            return line.split(":", 1)[1].strip().split(";")[0]
    return ""

cookies = [session(f"127.0.0.{2 + a}") for a in range(addresses)]
held, failed = [], 0
for i in range(count):
    a = i % addresses
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    try:
        s.bind((f"127.0.0.{2 + a}", 0))
        s.connect(("127.0.0.1", port))
        s.sendall(b"POST /fw?from=DemoPgPagerPage HTTP/1.1\r\nHost: " + hostport.encode() +
                  b"\r\nCookie: " + cookies[a].encode() + b"\r\nOrigin: http://" + hostport.encode() +
                  b"\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                  str(len(body)).encode() + b"\r\n\r\n" + body)
        held.append(s)
    except OSError:
        failed += 1
        s.close()
print(f"readers: {len(held)} connections asked for all rows, {failed} failed", flush=True)
while not os.path.exists(stop_file):
    time.sleep(0.1)
# What the server still had open for each (it closes those past their deadline or bound).
open_count = 0
for s in held:
    s.setblocking(False)
    try:
        open_count += s.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        open_count += 1
    except OSError:
        pass
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()
print(f"readers: still open at the end: {open_count}", flush=True)
PY

threads() { awk '/^Threads:/ {print $2}' "/proc/$DEMO_PID/status"; }
rssMb() { awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$DEMO_PID/status"; }
figures() { echo "$1: threads $(threads), RSS $(rssMb) MB, load $(cut -d' ' -f1-3 /proc/loadavg)"; }

rows=$(curl -s -X POST -H "Origin: http://$HOSTPORT" -b "$(curl -s -D - -o /dev/null "${URL}fw?to=DemoPgPagerPage" | sed -n 's/^Set-Cookie: \([^;]*\).*/\1/p')" \
  --data "$ALL_ROWS_BODY" "${URL}fw?from=DemoPgPagerPage" | grep -c 'class="row"' || true)
[[ "$rows" == 25000 ]] || { echo "the all-rows request shows $rows rows" >&2; exit 1; }
curl -s -o /dev/null "${URL}fw?to=DemoFastPage"
IDLE=$(rssMb)
figures "fresh, idle"
(
  while [[ ! -e "$WORK/done" ]]; do
    echo "$(threads) $(rssMb)"
    sleep 0.2
  done
) >"$WORK/samples" &
SAMPLER=$!
/usr/bin/python3 "$WORK/readers.py" "$READERS" "$ADDRESSES" "$PORT" "$HOSTPORT" "$ALL_ROWS_BODY" "$WORK/stop" >"$WORK/readers.out" 2>&1 &
READERS_PID=$!
for _ in $(seq 1 600); do
  grep -q "asked for all rows" "$WORK/readers.out" && break
  sleep 0.1
done
sleep 3
figures "readers held"
/usr/bin/python3 bench/commons/fw/fw_fastpage.py "$PORT" 10
sleep 7
figures "readers held 20 s"
touch "$WORK/stop"
wait "$READERS_PID" || true
READERS_PID=""
touch "$WORK/done"
wait "$SAMPLER" || true
cat "$WORK/readers.out"; [[ -n "${SHOW_SAMPLES:-}" ]] && awk "NR%5==0" "$WORK/samples" | tr "\n" " "; echo
read -r peakThreads peakRss < <(awk '{ if ($1 > t) t = $1; if ($2 > r) r = $2 } END { print t, r }' "$WORK/samples")
echo "while held: peak threads $peakThreads, peak RSS $peakRss MB ($(awk -v a="$peakRss" -v b="$IDLE" 'BEGIN { printf "%+.1f", a - b }') MB over fresh; goal within 300)"
sleep 15
figures "15 s after"
