#!/usr/bin/env bash
# A fast page while one client holds slow ones: fwdemo (no database) is given 2,000 concurrent
# requests of its 10-second page from 127.0.0.2 (each connection, once answered or refused,
# is opened again after 200 ms), and after 8 s `wrk -c4 --latency` measures the 1 ms page from
# 127.0.0.1 for 10 s, each request on a new connection (as a new visitor comes: a kept-alive
# connection would keep the worker it got before the pool filled up), then a Python client
# for 3 s with the connect counted. The goal: the fast page's p99 under 50 ms. Prints the
# fast page's percentiles and how the slow requests were answered. Needs wrk and python3.
#
#   bash bench/commons/fw/fw_starvation_bench.sh
#   SLOW=0 bash ... measures the fast page alone, the same machine's baseline.
#   FWDEMO=path/to/fwdemo to measure a given build (default: builds build/release).
set -euo pipefail
cd "$(dirname "$0")/../../.."
# shellcheck source=bench/commons/fw/fwdemo_bench.sh
. bench/commons/fw/fwdemo_bench.sh
fwdemo_binary
SLOW=${SLOW:-2000}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/fwstarve.XXXXXX")
DEMO_PID=""
SLOW_PID=""
cleanup() {
  [[ -n "$SLOW_PID" ]] && { kill "$SLOW_PID" 2>/dev/null || true; wait "$SLOW_PID" 2>/dev/null || true; }
  [[ -n "$DEMO_PID" ]] && { kill -TERM "$DEMO_PID" 2>/dev/null || true; wait "$DEMO_PID" 2>/dev/null || true; }
  rm -rf "$WORK"
}
trap cleanup EXIT

: >"$WORK/fwdemo.conf"
fwdemo_start "$WORK" "$WORK/fwdemo.conf"

cat >"$WORK/slow.py" <<'PY'
import selectors, socket, sys, time

count, port, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
request = (b"GET /fw?to=DemoSlowPage&ms=10000 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           b"Connection: close\r\n\r\n")
sel = selectors.DefaultSelector()
answers = {}
pending = []  # (time to open, )
end = time.monotonic() + seconds

def open_one():
    s = socket.socket()
    s.setblocking(False)
    s.bind(("127.0.0.2", 0))
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    sel.register(s, selectors.EVENT_WRITE, bytearray())

for _ in range(count):
    open_one()
while time.monotonic() < end:
    now = time.monotonic()
    while pending and pending[0] <= now:
        pending.pop(0)
        open_one()
    for key, events in sel.select(timeout=0.05):
        s, data = key.fileobj, key.data
        if events & selectors.EVENT_WRITE:
            try:
                s.send(request)
                sel.modify(s, selectors.EVENT_READ, data)
            except OSError:
                answers["failed"] = answers.get("failed", 0) + 1
                sel.unregister(s)
                s.close()
                pending.append(time.monotonic() + 0.2)
            continue
        try:
            chunk = s.recv(65536)
        except OSError:
            chunk = b""
        if chunk:
            data += chunk
            continue
        status = bytes(data[9:12]).decode() or "closed"
        answers[status] = answers.get(status, 0) + 1
        sel.unregister(s)
        s.close()
        pending.append(time.monotonic() + 0.2)
print("slow requests answered: " + ", ".join(f"{k}: {v}" for k, v in sorted(answers.items())) +
      f"; still open at the end: {len(sel.get_map())}")
PY

COOKIE=$(curl -s -D - -o /dev/null "${URL}fw?to=DemoFastPage" | sed -n 's/^Set-Cookie: \([^;]*\).*/\1/p')
/usr/bin/python3 "$WORK/slow.py" "$SLOW" "$PORT" 24 >"$WORK/slow.out" 2>&1 &
SLOW_PID=$!
sleep 8
echo "fwdemo threads with $SLOW slow requests open: $(awk '/^Threads:/ {print $2}' "/proc/$DEMO_PID/status")"
wrk -t1 -c4 -d10s --latency -H "Cookie: $COOKIE" -H "Connection: close" "${URL}fw?to=DemoFastPage" >"$WORK/wrk.out" 2>&1
awk '/Latency Distribution/ {on = 1; next} on && /%/ {printf "fast page %s %s\n", $1, $2} /Requests\/sec/ {print "fast page " $0}' "$WORK/wrk.out"
grep -E 'Non-2xx|Socket errors' "$WORK/wrk.out" || true
# The fast page as a new visitor sees it: connect, request, whole answer (wrk leaves out the
# connect).
/usr/bin/python3 bench/commons/fw/fw_fastpage.py "$PORT" 3 "$COOKIE"
wait "$SLOW_PID" || true
SLOW_PID=""
cat "$WORK/slow.out"
