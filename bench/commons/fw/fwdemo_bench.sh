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

# fwdemo_pg_conf WORKDIR: a private PostgreSQL 15 in WORKDIR/pg (on the cores PG_CPUS when
# set; stop it with fwdemo_stop_pg) and WORKDIR/fwdemo.conf for fwdemo on it.
fwdemo_pg_conf() {
  ${PG_CPUS:+taskset -c "$PG_CPUS"} tests/commons/sqllib/pg_server.sh start "$1/pg" >/dev/null
  # shellcheck disable=SC1091
  . "$1/pg/pg.env"
  (
    umask 077
    cat >"$1/fwdemo.conf" <<CONF
NotLoggedInPageName=norvane::fwdemo::DemoLoginPage
DatabaseType=Postgres
DBCONNECTIONSTRING=jdbc:postgresql://$NV_PG_HOST:$NV_PG_PORT/$NV_PG_DATABASE
DBUSERNAME=$NV_PG_USER
DBPASSWORD=$NV_PG_PASSWORD
CONF
  )
}

# fwdemo_start_pg WORKDIR: fwdemo_pg_conf, and fwdemo on it, its database ready; sets what
# fwdemo_start sets and HOSTPORT.
fwdemo_start_pg() {
  fwdemo_pg_conf "$1"
  fwdemo_start "$1" "$1/fwdemo.conf"
  HOSTPORT=${URL#http://}
  HOSTPORT=${HOSTPORT%/}
  for _ in $(seq 1 600); do
    code=$(curl -s -o /dev/null -w '%{http_code}' "${URL}fw" || true)
    [[ "$code" == 200 ]] && break
    sleep 0.1
  done
}

fwdemo_stop_pg() {
  tests/commons/sqllib/pg_server.sh stop "$1/pg" >/dev/null 2>&1 || true
}

# The form fields that ask the pager page for all its rows (DemoPgPagerPage, 25,000 rows).
ALL_ROWS_FIELD=norvane__fwdemo__DemoPgPagerPage_pager
ALL_ROWS_BODY="KVLX_KQPG_${ALL_ROWS_FIELD}_NoOfLinesPerPageLCBX=6&KCVP_KQPG_${ALL_ROWS_FIELD}_GoVPB=T"

# fwdemo_all_rows WORKDIR: after fwdemo_start, a session (COOKIE; the form of the all-rows
# request belongs to the page it was generated on in that session) and wrk scripts in
# WORKDIR: pager.lua (the database pager page, ten rows), all.lua (the same page showing all
# 25,000 rows, a 4 MB page; checked once here) and fast.lua (the 1 ms page).
fwdemo_all_rows() {
  local hostport=${URL#http://} rows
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
wrk.body = "$ALL_ROWS_BODY"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Origin"] = "http://$hostport"
wrk.headers["Cookie"] = "$COOKIE"
LUA
  rows=$(curl -s -X POST -H "Cookie: $COOKIE" -H "Origin: http://$hostport" \
    --data "$ALL_ROWS_BODY" \
    "${URL}fw?from=DemoPgPagerPage" | grep -c 'class="row"' || true)
  [[ "$rows" == 25000 ]] || { echo "the all-rows request shows $rows rows" >&2; exit 1; }
}
