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

# fwdemo_all_rows WORKDIR: after fwdemo_start, a session (COOKIE; the form of the all-rows
# request belongs to the page it was generated on in that session) and wrk scripts in
# WORKDIR: pager.lua (the database pager page, ten rows), all.lua (the same page showing all
# 25,000 rows, a 4 MB page; checked once here) and fast.lua (the 1 ms page).
fwdemo_all_rows() {
  local hostport=${URL#http://} field=norvane__fwdemo__DemoPgPagerPage_pager rows
  hostport=${hostport%/}
  COOKIE=$(curl -s -D - -o /dev/null "${URL}fw?to=DemoPgPagerPage" | sed -n 's/^Set-Cookie: \([^;]*\).*/\1/p')
  cat >"$1/pager.lua" <<LUA
wrk.path = "/fw?to=DemoPgPagerPage"
wrk.headers["Cookie"] = "$COOKIE"
LUA
  cat >"$1/fast.lua" <<LUA
wrk.path = "/fw?to=DemoFastPage"
wrk.headers["Cookie"] = "$COOKIE"
LUA
  cat >"$1/all.lua" <<LUA
wrk.method = "POST"
wrk.path = "/fw?from=DemoPgPagerPage"
wrk.body = "KVLX_KQPG_${field}_NoOfLinesPerPageLCBX=6&KCVP_KQPG_${field}_GoVPB=T"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Origin"] = "http://$hostport"
wrk.headers["Cookie"] = "$COOKIE"
LUA
  rows=$(curl -s -X POST -H "Cookie: $COOKIE" -H "Origin: http://$hostport" \
    --data "KVLX_KQPG_${field}_NoOfLinesPerPageLCBX=6&KCVP_KQPG_${field}_GoVPB=T" \
    "${URL}fw?from=DemoPgPagerPage" | grep -c 'class="row"' || true)
  [[ "$rows" == 25000 ]] || { echo "the all-rows request shows $rows rows" >&2; exit 1; }
}
