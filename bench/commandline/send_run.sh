#!/usr/bin/env bash
# Whole "norvane --sendmsg" runs to three handsets against the loopback platform: median wall
# time and peak resident memory over repeated runs, beside a plain TLS connect to the same
# platform (openssl s_client) as the floor. Usage: send_run.sh [RUNS] [BUILD_DIR]
# BUILD_DIR (default build/release) must hold Release builds of norvane and norvane-devplatform.
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNS=${1:-30}
BUILD=${2:-build/release}
NORVANE=$BUILD/norvane
PLATFORM=$BUILD/norvane-devplatform
[[ -x $NORVANE && -x $PLATFORM ]] || {
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target norvane norvane-devplatform
}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/norvane-bench.XXXXXX")
PID=""
cleanup() {
  [[ -n "$PID" ]] && { kill -TERM "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; }
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/platform" "$WORK/home"
printf '15550100001\n15550100002\n15550100003\n' > "$WORK/platform/handsets.txt"
"$PLATFORM" --dir "$WORK/platform" --port 4433 > "$WORK/platform.out" 2>&1 &
PID=$!
for _ in $(seq 1 100); do grep -q '^listening' "$WORK/platform.out" && break; sleep 0.1; done
set -a; . "$WORK/platform/client.env"; set +a
export HOME="$WORK/home"
printf 'logo' > "$WORK/logo.png"
( for _ in $(seq 1 300); do [[ -s "$WORK/platform/codes/b@example.com" ]] && break; sleep 0.1; done
  cat "$WORK/platform/codes/b@example.com" ) |
  "$NORVANE" --signup -g Bench -l "$WORK/logo.png" -e b@example.com --serveraddr 127.0.0.1 -q >/dev/null

# Runs the command RUNS times; prints "median_ms max_rss_kb".
measure() {
  local times=() rss=0 t0 t1 kb
  for _ in $(seq 1 "$RUNS"); do
    t0=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$WORK/rss" "$@" >/dev/null 2>&1 </dev/null || true
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000 )))
    kb=$(tail -1 "$WORK/rss"); (( kb > rss )) && rss=$kb
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}')
  awk -v us="$median" -v kb="$rss" 'BEGIN {printf "%.2f %d\n", us/1000, kb}'
}

read -r tls_ms tls_kb < <(measure openssl s_client -connect 127.0.0.1:4433 -CAfile "$NORVANE_CA_FILE" \
  -servername "$NORVANE_SERVER_NAME" -verify_return_error -quiet -no_ign_eof)
read -r send_ms send_kb < <(measure "$NORVANE" --sendmsg -d 15550100001 -d 15550100002 -d 15550100003 \
  -c "Disk full on db1" -n Ops --serveraddr 127.0.0.1 -q)
echo "runs: $RUNS"
echo "openssl s_client connect (floor): median ${tls_ms} ms, peak RSS ${tls_kb} kB"
echo "norvane --sendmsg, 3 destinations: median ${send_ms} ms, peak RSS ${send_kb} kB"
awk -v s="$send_ms" -v t="$tls_ms" -v kb="$send_kb" 'BEGIN {
  printf "ratio to floor: %.2fx (goal <= 3x); resident: %.1f MB (goal < 20 MB)\n", s/t, kb/1024 }'
