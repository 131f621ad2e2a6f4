#!/usr/bin/env bash
# Memory of the demonstration application under load: fwdemo on a private PostgreSQL 15, its
# resident size when fresh and idle (database ready, the page served once), the peak while
# `wrk -t4 -c64` loads a page for 30 s, and the size 2 s and 12 s after the load ends (requests
# wrk gave up on after its 2 s time-out may still run at the first; the extra workers' idle
# time is 10 s); first the database
# pager page (ten rows per request), then the same page showing all 25,000 rows (a 4 MB page).
# The goal: after each load, within 64 MB of the fresh idle figure. Installs wrk through apt
# when it is missing.
#
#   bash bench/commons/fw/fw_memory_bench.sh [SECONDS]   (default 30)
#   FWDEMO=path/to/fwdemo to measure a given build (default: builds build/release).
set -euo pipefail
cd "$(dirname "$0")/../../.."
SECONDS_PER_LOAD=${1:-30}
# shellcheck source=bench/commons/fw/fwdemo_bench.sh
. bench/commons/fw/fwdemo_bench.sh
fwdemo_binary
if ! command -v wrk >/dev/null; then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get install -y -q --no-install-recommends wrk >/dev/null
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/fwmem.XXXXXX")
chmod 0700 "$WORK"
DEMO_PID=""
cleanup() {
  [[ -n "$DEMO_PID" ]] && { kill -TERM "$DEMO_PID" 2>/dev/null || true; wait "$DEMO_PID" 2>/dev/null || true; }
  fwdemo_stop_pg "$WORK"
  rm -rf "$WORK"
}
trap cleanup EXIT

fwdemo_start_pg "$WORK"

rssMb() { awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$DEMO_PID/status"; }

# Loads one request for SECONDS_PER_LOAD s with 64 connections, sampling the resident size.
load() {
  local label=$1 script=$2 peak=0 rss
  wrk -t4 -c64 -d"${SECONDS_PER_LOAD}s" -s "$script" "${URL}fw" >"$WORK/wrk.out" 2>&1 &
  local wrkPid=$!
  while kill -0 "$wrkPid" 2>/dev/null; do
    rss=$(rssMb)
    peak=$(awk -v a="$peak" -v b="$rss" 'BEGIN { print (b > a) ? b : a }')
    sleep 0.2
  done
  wait "$wrkPid"
  sleep 2
  local after settled
  after=$(rssMb)
  sleep 10
  settled=$(rssMb)
  printf '%-22s fresh idle %6s MB  peak %7s MB  after 2 s %7s MB (%+.1f)  after 12 s %7s MB (%+.1f, goal within 64)  %s req/s  %s  %s  load %s\n' \
    "$label" "$IDLE" "$peak" "$after" "$(awk -v a="$after" -v b="$IDLE" 'BEGIN { print a - b }')" \
    "$settled" "$(awk -v a="$settled" -v b="$IDLE" 'BEGIN { print a - b }')" \
    "$(awk '/Requests\/sec/ {print $2}' "$WORK/wrk.out")" \
    "$(grep -o 'Non-2xx or 3xx responses: [0-9]*' "$WORK/wrk.out" || echo 'all 2xx')" \
    "$(grep -o 'timeout [0-9]*' "$WORK/wrk.out" || echo 'timeout 0')" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
}

fwdemo_all_rows "$WORK"

IDLE=$(rssMb)
load "pager page (10 rows)" "$WORK/pager.lua"
load "all 25,000 rows" "$WORK/all.lua"
echo "threads at the end: $(awk '/^Threads:/ {print $2}' "/proc/$DEMO_PID/status")"
