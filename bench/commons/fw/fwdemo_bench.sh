# Shared by the fwdemo benchmark scripts (sourced from the tree's root): the fwdemo to measure
# and starting it.

# FWDEMO: the given one, or a Release build made in build/release.
fwdemo_binary() {
  if [[ -z "${FWDEMO:-}" ]]; then
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BUILD_TESTS=OFF >/dev/null
    cmake --build build/release -j "${JOBS:-6}" --target fwdemo >/dev/null
    FWDEMO=build/release/fwdemo
  fi
  FWDEMO=$(realpath "$FWDEMO")
}

# fwdemo_start WORKDIR CONF: starts fwdemo on a free port, in WORKDIR (the SQL layer writes its
# connection dump files there), on the cores FWDEMO_CPUS when set; sets DEMO_PID, URL
# ("http://127.0.0.1:N/") and PORT.
fwdemo_start() {
  (cd "$1" && exec ${FWDEMO_CPUS:+taskset -c "$FWDEMO_CPUS"} "$FWDEMO" --bind 127.0.0.1 --port 0 \
    --conf "$2" >"$1/fwdemo.out" 2>&1) &
  DEMO_PID=$!
  URL=""
  for _ in $(seq 1 100); do
    URL=$(sed -n 's/^listening on //p' "$1/fwdemo.out")
    [[ -n "$URL" ]] && break
    sleep 0.1
  done
  [[ -n "$URL" ]] || { echo "fwdemo did not start" >&2; exit 1; }
  PORT=${URL##*:}
  PORT=${PORT%/}
}
