#!/usr/bin/env bash
# Throw-away Firebird 3 databases for tests.
#
#   fb_server.sh embedded STATE_DIR  a Firebird root of its own (configuration, lock and temp
#                                    directories) and an empty database for the embedded
#                                    engine; writes STATE_DIR/fb.env (NV_FB_ROOT, NV_FB_LOCK,
#                                    NV_FB_EMBEDDED_DB, NV_FB_USER)
#   fb_server.sh server STATE_DIR    also a security database with a test user, a second
#                                    database and the server on 127.0.0.1 and a free port;
#                                    writes STATE_DIR/fb-server.env (NV_FB_HOST, NV_FB_PORT,
#                                    NV_FB_PASSWORD, NV_FB_REMOTE_DB, ...)
#   fb_server.sh stop STATE_DIR      stop the server and remove what start made
#
# The server binary is unpacked from the firebird3.0-server package (scripts/install-deps.sh);
# NV_FB_SERVER names another one.
set -euo pipefail

cmd=${1:?command}
state=${2:?state directory}
lib=/usr/lib/x86_64-linux-gnu/firebird/3.0
server_bin=${NV_FB_SERVER:-/opt/norvane/firebird3.0-server/usr/sbin/firebird}

free_port() {
    /usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# A Firebird root: the package's plugins and messages, a configuration of its own.
# Embedded use takes the Classic mode: several test processes then share one database file
# through the lock directory (Super locks the file to the first process).
make_root() {
    local root=$1 port=$2 mode=$3
    mkdir -p "$root/lock" "$root/tmp"
    for f in plugins intl UDF firebird.msg plugins.conf; do
        ln -s "$lib/$f" "$root/$f"
    done
    cat >"$root/firebird.conf" <<CONF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $root/security3.fdb
AuthServer = Srp
AuthClient = Srp
UserManager = Srp
WireCrypt = Enabled
ServerMode = $mode
TempDirectories = $root/tmp
CONF
    : >"$root/databases.conf"
}

isql() {
    FIREBIRD=$1 FIREBIRD_LOCK=$1/lock FIREBIRD_TMP=$1/tmp isql-fb -q -b
}

# Removes a tree that a process which has just ended may still be writing into (its last lock
# and log files): a removal that races it is tried again.
remove_tree() {
    local _
    for _ in $(seq 50); do
        rm -rf "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    rm -rf "$1"
}

# stop ENV_FILE...: stops what those env files describe (the server, if any, then its root).
# Each start stops only its own earlier state: the other fixture may be using its own.
stop() {
    local f
    for f in "$@"; do
        [ -f "$f" ] || continue
        # shellcheck disable=SC1090
        . "$f"
        if [ -n "${NV_FB_PID:-}" ]; then
            kill "$NV_FB_PID" 2>/dev/null || true
            for _ in $(seq 50); do kill -0 "$NV_FB_PID" 2>/dev/null || break; sleep 0.1; done
            kill -KILL "$NV_FB_PID" 2>/dev/null || true
        fi
        remove_tree "$NV_FB_ROOT"
        rm -f "$f"
        unset NV_FB_PID
    done
}

case $cmd in
embedded)
    mkdir -p "$state"
    stop "$state/fb.env"
    root=$(mktemp -d /tmp/nv-fb.XXXXXX)
    make_root "$root" 0 Classic
    echo "create database '$root/embedded.fdb' user 'SYSDBA' default character set UTF8;" |
        isql "$root"
    {
        echo "NV_FB_ROOT=$root"
        echo "NV_FB_LOCK=$root/lock"
        echo "NV_FB_EMBEDDED_DB=$root/embedded.fdb"
        echo "NV_FB_USER=SYSDBA"
    } >"$state/fb.env"
    echo "Firebird embedded database $root/embedded.fdb"
    ;;
server)
    mkdir -p "$state"
    stop "$state/fb-server.env"
    [ -x "$server_bin" ] || { echo "no Firebird server binary at $server_bin" >&2; exit 1; }
    root=$(mktemp -d /tmp/nv-fbs.XXXXXX)
    password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)
    for attempt in 1 2 3; do
        port=$(free_port)
        rm -rf "${root:?}"/*
        make_root "$root" "$port" Super
        umask 077
        {
            echo "create database '$root/security3.fdb' user 'SYSDBA';"
            echo "create user NVTEST password '$password' using plugin Srp; commit;"
        } | isql "$root"
        echo "create database '$root/remote.fdb' user 'NVTEST' default character set UTF8;" |
            isql "$root"
        umask 022
        FIREBIRD=$root FIREBIRD_LOCK=$root/lock FIREBIRD_TMP=$root/tmp \
            setsid "$server_bin" >"$root/server.out" 2>&1 </dev/null &
        pid=$!
        for _ in $(seq 100); do
            if /usr/bin/python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null; then
                break
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            break
        fi
        [ "$attempt" = 3 ] && { cat "$root/server.out" "$root/firebird.log" >&2 || true; exit 1; }
    done
    {
        echo "NV_FB_ROOT=$root"
        echo "NV_FB_PID=$pid"
        echo "NV_FB_HOST=127.0.0.1"
        echo "NV_FB_PORT=$port"
        echo "NV_FB_USER=NVTEST"
        echo "NV_FB_PASSWORD=$password"
        echo "NV_FB_REMOTE_DB=$root/remote.fdb"
    } >"$state/fb-server.env"
    echo "Firebird server on 127.0.0.1:$port, database $root/remote.fdb"
    ;;
stop)
    stop "$state/fb-server.env" "$state/fb.env"
    ;;
*)
    echo "unknown command $cmd" >&2
    exit 2
    ;;
esac
