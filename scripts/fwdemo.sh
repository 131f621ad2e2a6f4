#!/usr/bin/env bash
# Serves the web framework's demonstration application with its database: builds fwdemo
# (Release), starts a private PostgreSQL 15 on 127.0.0.1 (new data directory, free port, random
# password), starts fwdemo on 127.0.0.1 and prints its address. Ctrl-C stops both and removes
# their files. The demo tables (25,000 rows) are created on the first start.
#
#   bash scripts/fwdemo.sh [PORT]      PORT: fwdemo's port (default: a free one)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
PORT=${1:-0}
BUILD=${FWDEMO_BUILD_DIR:-build/release}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target fwdemo
FWDEMO=$BUILD/fwdemo

WORK=$(mktemp -d "${TMPDIR:-/tmp}/fwdemo.XXXXXX")
chmod 0700 "$WORK"
DEMO_PID=""
cleanup() {
  trap - EXIT INT TERM
  if [[ -n "$DEMO_PID" ]]; then
    kill -TERM "$DEMO_PID" 2>/dev/null || true
    wait "$DEMO_PID" 2>/dev/null || true
  fi
  tests/commons/sqllib/pg_server.sh stop "$WORK/pg" >/dev/null 2>&1 || true
  rm -rf "$WORK"
  echo "fwdemo and its PostgreSQL stopped"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== Starting PostgreSQL"
tests/commons/sqllib/pg_server.sh start "$WORK/pg"
# shellcheck disable=SC1091
. "$WORK/pg/pg.env"

# The settings file holds the database password: readable by this user only, removed on exit.
(
  umask 077
  cat >"$WORK/fwdemo.conf" <<CONF
NotLoggedInPageName=norvane::fwdemo::DemoLoginPage
WebMaxRequestBodyBytes=65536
# The names a browser on this machine reaches the demo by; any other Host is refused.
WebServerHostNames=127.0.0.1,localhost
DatabaseType=Postgres
DBCONNECTIONSTRING=jdbc:postgresql://$NV_PG_HOST:$NV_PG_PORT/$NV_PG_DATABASE
DBUSERNAME=$NV_PG_USER
DBPASSWORD=$NV_PG_PASSWORD
CONF
)

echo "== Starting fwdemo"
# --development: a failing page shows its trace (never on a public server).
"$FWDEMO" --bind 127.0.0.1 --port "$PORT" --conf "$WORK/fwdemo.conf" --development \
  >"$WORK/fwdemo.out" &
DEMO_PID=$!
URL=""
for _ in $(seq 1 100); do
  URL=$(sed -n 's/^listening on //p' "$WORK/fwdemo.out" 2>/dev/null)
  [[ -n "$URL" ]] && break
  kill -0 "$DEMO_PID" 2>/dev/null || { echo "fwdemo did not start" >&2; exit 1; }
  sleep 0.1
done
[[ -n "$URL" ]] || { echo "fwdemo did not start in time" >&2; exit 1; }
# The start-up gate answers 503 until the demo tables are ready.
for _ in $(seq 1 600); do
  code=$(curl -s -o /dev/null -w '%{http_code}' "${URL}fw" || true)
  [[ "$code" != 503 && "$code" != 000 ]] && break
  sleep 0.1
done

echo
echo "The demonstration application: ${URL}fw"
echo "Press Ctrl-C to stop it."
wait "$DEMO_PID"
