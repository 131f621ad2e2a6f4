# Shared by the send benchmarks; sourced with BUILD set and the working directory at the root of
# the tree. bench_setup makes Release builds of norvane and norvane-devplatform when missing, a
# temporary WORK directory (removed at exit, with every process listed in PIDS), starts the
# loopback platform on PORT (0: a free one, set in PORT when it listens) serving the handsets
# given one a line on standard input, and signs up an identity through SERVER. It leaves HOME,
# the platform's client settings exported, IDENTITY, the signed-up file as $WORK/signed-up.db
# and an empty home $WORK/first for first runs.
# Usage: bench_setup PREFIX PORT SERVER [COMMAND_BEFORE_SIGNUP...] < handsets
bench_setup() {
  local prefix=$1 server=$3
  PORT=$2
  NORVANE=$BUILD/norvane
  PLATFORM=$BUILD/norvane-devplatform
  [[ -x $NORVANE && -x $PLATFORM ]] || {
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BUILD_TESTS=OFF >/dev/null
    cmake --build "$BUILD" --target norvane norvane-devplatform
  }
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/$prefix.XXXXXX")
  PIDS=()
  trap bench_cleanup EXIT
  mkdir -p "$WORK/platform" "$WORK/home"
  cat > "$WORK/platform/handsets.txt"
  "$PLATFORM" --dir "$WORK/platform" --port "$PORT" > "$WORK/platform.out" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 1 100); do grep -q '^listening' "$WORK/platform.out" && break; sleep 0.1; done
  PORT=$(sed -n 's/^listening on //p' "$WORK/platform.out")
  shift 3
  [[ $# -eq 0 ]] || "$@"
  set -a; . "$WORK/platform/client.env"; set +a
  export HOME="$WORK/home"
  printf 'logo' > "$WORK/logo.png"
  ( for _ in $(seq 1 300); do [[ -s "$WORK/platform/codes/b@example.com" ]] && break; sleep 0.1; done
    cat "$WORK/platform/codes/b@example.com" ) |
    "$NORVANE" --signup -g Bench -l "$WORK/logo.png" -e b@example.com --serveraddr "$server" \
      -q >/dev/null
  # The identity as sign-up left it: each first run starts from a copy in its own home.
  IDENTITY=.config/norvane/orbclient/identity.db
  cp "$HOME/$IDENTITY" "$WORK/signed-up.db"
  mkdir -p "$(dirname "$WORK/first/$IDENTITY")"
  chmod 700 "$WORK/first" "$WORK/first/.config" "$WORK/first/.config/norvane" \
    "$(dirname "$WORK/first/$IDENTITY")"
}

bench_cleanup() {
  local p
  for p in "${PIDS[@]}"; do
    kill -TERM "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
