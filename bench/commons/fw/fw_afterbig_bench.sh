#!/usr/bin/env bash
# The fast page after big pages: fwdemo on a private PostgreSQL 15, the 1 ms page fetched by one
# connection for 5 s when fresh and idle (its p50 and p99), then the all-rows pager page (25,000
# rows, 4 MB) loaded by `wrk -t2 -c64` for SECONDS s, then the fast page again from 2 s after
# the load ends (2-7 s), from 2 s after the pages still in flight are done (the server's CPU
# time grows by less than a tenth of a core over half a second: wrk leaves up to 64 requests
# behind, seconds of work), and from 20 s after the load. The goal: 2 s after the load, the
# fast page's p50 within 1.5 times its idle p50. Each build given is measured in turn on one
# database (ROUNDS times, alternating), the server pinned to SERVER_CPUS and the load to
# CLIENT_CPUS; the requests, the non-2xx answers and the socket errors of every run are
# counted, the load average printed.
#
#   bash bench/commons/fw/fw_afterbig_bench.sh [SECONDS]   (default 20)
#   FWDEMO=path/to/fwdemo (default: builds build/release); BASE_FWDEMO=path/to/other/fwdemo
#   to measure that one first, in the same run; ROUNDS (default 1); SERVER_CPUS (default
#   12,13), CLIENT_CPUS (default 14).
set -euo pipefail
cd "$(dirname "$0")/../../.."
SECONDS_PER_LOAD=${1:-20}
ROUNDS=${ROUNDS:-1}
SERVER_CPUS=${SERVER_CPUS:-12,13}
CLIENT_CPUS=${CLIENT_CPUS:-14}
# shellcheck source=bench/commons/fw/fwdemo_bench.sh
. bench/commons/fw/fwdemo_bench.sh
fwdemo_binary
OURS=$FWDEMO
command -v wrk >/dev/null || { echo "needs wrk (apt-get install wrk)" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/fwafterbig.XXXXXX")
chmod 0700 "$WORK"
DEMO_PID=""
stop_demo() {
  [[ -n "$DEMO_PID" ]] && { kill -TERM "$DEMO_PID" 2>/dev/null || true; wait "$DEMO_PID" 2>/dev/null || true; }
  DEMO_PID=""
}
cleanup() {
  stop_demo
  fwdemo_stop_pg "$WORK"
  rm -rf "$WORK"
}
trap cleanup EXIT

PG_CPUS=$SERVER_CPUS fwdemo_pg_conf "$WORK"

cpuTicks() { awk '{print $14 + $15}' "/proc/$DEMO_PID/stat"; }
# Waits (60 s at most) until the server is done with what the load left behind.
settle() {
  local start=$EPOCHREALTIME prev now
  prev=$(cpuTicks)
  for _ in $(seq 1 120); do
    sleep 0.5
    now=$(cpuTicks)
    (( now - prev < 5 )) && break
    prev=$now
  done
  SETTLED=$(awk -v a="$EPOCHREALTIME" -v b="$start" 'BEGIN { printf "%.1f", a - b }')
}
rssMb() { awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$DEMO_PID/status"; }
# wrk's latency figure in ms ("812.00us", "1.20ms", "2.00s").
toMs() {
  awk -v t="$1" 'BEGIN {
    if (t ~ /us$/) { sub(/us$/, "", t); printf "%.3f", t / 1000 }
    else if (t ~ /ms$/) { sub(/ms$/, "", t); printf "%.3f", t }
    else if (t ~ /s$/) { sub(/s$/, "", t); printf "%.3f", t * 1000 }
    else print "?" }'
}
# What one wrk run counted: requests, non-2xx answers, socket errors.
outcomes() {
  printf '%s req, %s non-2xx, %s' "$(awk '/requests in/ {print $1}' "$1")" \
    "$(awk '/Non-2xx or 3xx responses:/ {print $5}' "$1" | grep . || echo 0)" \
    "$(grep -o 'Socket errors:.*' "$1" || echo 'no socket errors')"
}
# fast NAME: the fast page on one connection for 5 s; sets P50 and prints its figures.
fast() {
  taskset -c "$CLIENT_CPUS" wrk -t1 -c1 -d5s --latency -s "$WORK/fast.lua" "${URL}fw" >"$WORK/$1.out" 2>&1
  P50=$(toMs "$(awk '$1 == "50%" {print $2}' "$WORK/$1.out")")
  printf '  fast page %-14s p50 %7s ms  p99 %7s ms  (%s)  RSS %s MB  load %s\n' "$1" "$P50" \
    "$(toMs "$(awk '$1 == "99%" {print $2}' "$WORK/$1.out")")" "$(outcomes "$WORK/$1.out")" \
    "$(rssMb)" "$(cut -d' ' -f1-3 /proc/loadavg)"
}

measure() {
  local label=$1 binary=$2 dir="$WORK/$1"
  mkdir -p "$dir"
  FWDEMO=$binary
  FWDEMO_CPUS=$SERVER_CPUS fwdemo_start "$dir" "$WORK/fwdemo.conf"
  for _ in $(seq 1 600); do
    [[ "$(curl -s -o /dev/null -w '%{http_code}' "${URL}fw" || true)" == 200 ]] && break
    sleep 0.1
  done
  fwdemo_all_rows "$WORK"
  echo "$label ($binary)"
  fast idle >/dev/null
  fast idle
  local idle=$P50
  taskset -c "$CLIENT_CPUS" wrk -t2 -c64 -d"${SECONDS_PER_LOAD}s" -s "$WORK/all.lua" "${URL}fw" >"$WORK/all.out" 2>&1
  printf '  all rows for %s s: %s req/s (%s)  RSS %s MB\n' "$SECONDS_PER_LOAD" \
    "$(awk '/Requests\/sec/ {print $2}' "$WORK/all.out")" "$(outcomes "$WORK/all.out")" "$(rssMb)"
  local ended=$EPOCHREALTIME
  sleep 2
  fast "after 2 s"
  printf '  after 2 s: %.2f times the idle p50 (goal at most 1.5)\n' \
    "$(awk -v a="$P50" -v b="$idle" 'BEGIN { print a / b }')"
  settle
  sleep 2
  fast "settled + 2 s"
  printf '  2 s after the pages in flight were done (%s s more): %.2f times the idle p50\n' \
    "$SETTLED" "$(awk -v a="$P50" -v b="$idle" 'BEGIN { print a / b }')"
  sleep "$(awk -v e="$ended" -v n="$EPOCHREALTIME" 'BEGIN { d = 20 - (n - e); print (d > 0 ? d : 0) }')"
  fast "after 20 s"
  echo "  threads at the end: $(awk '/^Threads:/ {print $2}' "/proc/$DEMO_PID/status")"
  stop_demo
}

for round in $(seq 1 "$ROUNDS"); do
  [[ -n "${BASE_FWDEMO:-}" ]] && measure "base$round" "$(realpath "$BASE_FWDEMO")"
  measure "ours$round" "$OURS"
done
