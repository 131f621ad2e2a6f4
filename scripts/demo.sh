#!/usr/bin/env bash
# Installs the build's packages, builds the client (Release) and runs its main job against the
# loopback platform: sign up an identity with the e-mailed code, send one alert to two simulated
# handsets and show what they received. Everything runs on 127.0.0.1 in a temporary directory,
# with a temporary HOME, so the user's own identity is never touched.
#
# demo.sh --programs DIR runs the same job with DIR's norvane and norvane-devplatform, installing
# and building nothing (the test suite runs it so against its own build).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
PORT=4433  # --serveraddr points the client at a host on port 4433

if [[ ${1:-} == --programs ]]; then
  [[ -n ${2:-} ]] || { echo "usage: $0 [--programs DIR]" >&2; exit 2; }
  BIN=$2
else
  bash scripts/install-deps.sh --build
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BUILD_TESTS=OFF >/dev/null
  cmake --build build/release -j "$JOBS" --target norvane norvane-devplatform
  BIN=build/release
fi
NORVANE=$BIN/norvane
PLATFORM=$BIN/norvane-devplatform

WORK=$(mktemp -d "${TMPDIR:-/tmp}/norvane-demo.XXXXXX")
PLATFORM_PID=""
cleanup() {
  if [[ -n "$PLATFORM_PID" ]]; then
    kill -TERM "$PLATFORM_PID" 2>/dev/null || true
    wait "$PLATFORM_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "== Starting the loopback platform in $WORK/platform (127.0.0.1:$PORT)"
mkdir -p "$WORK/platform" "$WORK/home"
printf '15550100001\n15550100002\n' > "$WORK/platform/handsets.txt"
"$PLATFORM" --dir "$WORK/platform" --port "$PORT" > "$WORK/platform.out" 2> "$WORK/platform.err" &
PLATFORM_PID=$!
for _ in $(seq 1 100); do
  grep -q '^listening on ' "$WORK/platform.out" 2>/dev/null && break
  if ! kill -0 "$PLATFORM_PID" 2>/dev/null; then
    echo "The platform did not start:" >&2
    cat "$WORK/platform.err" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q '^listening on ' "$WORK/platform.out" || { echo "The platform did not start in time" >&2; exit 1; }
cat "$WORK/platform.out"

# The platform's trust anchor, certificate name and certifier key for the client.
set -a
# shellcheck disable=SC1091
. "$WORK/platform/client.env"
set +a
export HOME="$WORK/home"
printf '\x89PNG\r\n\x1a\n' > "$WORK/logo.png"

EMAIL=ops@example.com
echo
echo "== norvane --signup (the e-mailed code is typed at the prompt)"
mkfifo "$WORK/code.fifo"
(
  # The platform mails the code once the sign-up request has arrived.
  for _ in $(seq 1 300); do
    [[ -s "$WORK/platform/codes/$EMAIL" ]] && break
    sleep 0.1
  done
  cat "$WORK/platform/codes/$EMAIL" 2>/dev/null || true
) > "$WORK/code.fifo" &
FEEDER_PID=$!
"$NORVANE" --signup --sendername "Demo Ops" --logofile "$WORK/logo.png" --emailaddr "$EMAIL" \
  --serveraddr 127.0.0.1 < "$WORK/code.fifo"
wait "$FEEDER_PID"
echo "Identity file: $(ls -l "$HOME/.config/norvane/orbclient/identity.db")"

echo
echo "== norvane --sendmsg to two handsets"
"$NORVANE" --sendmsg --dest 15550100001 --dest 15550100002 --content "Disk full on db1" \
  --division "IT Support" --category alert --serveraddr 127.0.0.1

echo
echo "== What the handsets received ($WORK/platform/inbox.jsonl)"
for _ in $(seq 1 50); do
  [[ -s "$WORK/platform/inbox.jsonl" ]] && break
  sleep 0.1
done
if [[ -s "$WORK/platform/inbox.jsonl" ]]; then
  cat "$WORK/platform/inbox.jsonl"
else
  echo "(this platform build keeps no inbox yet)"
fi

echo
echo "== Stopping the platform"
