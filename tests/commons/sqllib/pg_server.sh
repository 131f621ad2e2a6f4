#!/usr/bin/env bash
# A throw-away PostgreSQL 15 server for tests.
#
#   pg_server.sh start STATE_DIR     initdb into a new temporary directory, start on 127.0.0.1
#                                    and a free port, create the test database, write
#                                    STATE_DIR/pg.env (NV_PG_HOST, NV_PG_PORT, NV_PG_USER,
#                                    NV_PG_PASSWORD, NV_PG_DATABASE, NV_PG_DATA, ...)
#   pg_server.sh stop STATE_DIR      stop it and remove its directory and the env file
#   pg_server.sh restart STATE_DIR   pg_ctl restart -m fast (same port)
#   pg_server.sh halt STATE_DIR      pg_ctl stop -m fast, keeping the data (see resume)
#   pg_server.sh resume STATE_DIR    start the halted server again on the same port
#
# The server runs as the postgres user when called as root, as the caller otherwise.
set -euo pipefail

cmd=${1:?command}
state=${2:?state directory}
bin=${NV_PG_BIN:-/usr/lib/postgresql/15/bin}
envfile=$state/pg.env

as_server() {
    if [ "$(id -u)" = 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

free_port() {
    /usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# NV_PG_MAX_CONNECTIONS: the shared fixture makes room for a whole parallel run; a private
# server keeps 30, which its load tests exhaust on purpose.
server_options() {
    echo "-c listen_addresses=127.0.0.1 -p $NV_PG_PORT -c unix_socket_directories=$NV_PG_DIR" \
         "-c max_connections=${NV_PG_MAX_CONNECTIONS:-30} -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
}

pg_start() {
    as_server "$bin/pg_ctl" -D "$NV_PG_DATA" -l "$NV_PG_DIR/server.log" -w -t 60 \
        -o "$(server_options)" start >/dev/null
}

case $cmd in
start)
    mkdir -p "$state"
    if [ -f "$envfile" ]; then
        "$0" stop "$state" || true
    fi
    NV_PG_DIR=$(mktemp -d /tmp/nv-pg.XXXXXX)
    chmod 0755 "$NV_PG_DIR"
    [ "$(id -u)" = 0 ] && chown postgres: "$NV_PG_DIR"
    NV_PG_DATA=$NV_PG_DIR/data
    NV_PG_USER=nvtest
    NV_PG_DATABASE=nvtest
    NV_PG_HOST=127.0.0.1
    NV_PG_PASSWORD=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24)
    umask 077
    printf '%s\n' "$NV_PG_PASSWORD" >"$NV_PG_DIR/pwfile"
    [ "$(id -u)" = 0 ] && chown postgres: "$NV_PG_DIR/pwfile"
    as_server "$bin/initdb" -D "$NV_PG_DATA" -U "$NV_PG_USER" --auth=scram-sha-256 \
        --pwfile="$NV_PG_DIR/pwfile" -E UTF8 --locale=C.UTF-8 --lc-messages=C \
        >"$NV_PG_DIR/initdb.log" 2>&1 || { cat "$NV_PG_DIR/initdb.log" >&2; exit 1; }
    rm -f "$NV_PG_DIR/pwfile"
    for attempt in 1 2 3; do
        NV_PG_PORT=$(free_port)
        if pg_start; then
            break
        fi
        [ "$attempt" = 3 ] && { cat "$NV_PG_DIR/server.log" >&2; exit 1; }
    done
    PGPASSWORD=$NV_PG_PASSWORD "$bin/createdb" -h "$NV_PG_HOST" -p "$NV_PG_PORT" \
        -U "$NV_PG_USER" "$NV_PG_DATABASE"
    {
        echo "NV_PG_HOST=$NV_PG_HOST"
        echo "NV_PG_PORT=$NV_PG_PORT"
        echo "NV_PG_USER=$NV_PG_USER"
        echo "NV_PG_PASSWORD=$NV_PG_PASSWORD"
        echo "NV_PG_DATABASE=$NV_PG_DATABASE"
        echo "NV_PG_DIR=$NV_PG_DIR"
        echo "NV_PG_DATA=$NV_PG_DATA"
    } >"$envfile"
    echo "PostgreSQL on $NV_PG_HOST:$NV_PG_PORT, data in $NV_PG_DATA"
    ;;
stop)
    [ -f "$envfile" ] || exit 0
    # shellcheck disable=SC1090
    . "$envfile"
    as_server "$bin/pg_ctl" -D "$NV_PG_DATA" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$NV_PG_DIR"
    rm -f "$envfile"
    ;;
restart)
    . "$envfile"
    as_server "$bin/pg_ctl" -D "$NV_PG_DATA" -l "$NV_PG_DIR/server.log" -m fast -w -t 60 \
        -o "$(server_options)" restart >/dev/null
    ;;
halt)
    . "$envfile"
    as_server "$bin/pg_ctl" -D "$NV_PG_DATA" -m fast -w stop >/dev/null
    ;;
resume)
    . "$envfile"
    pg_start
    ;;
*)
    echo "unknown command $cmd" >&2
    exit 2
    ;;
esac
