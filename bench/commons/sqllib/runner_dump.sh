#!/usr/bin/env bash
# The SQL runner dumping a table against psql -X -At with a fetch count, on a throw-away
# PostgreSQL server: time with hyperfine, peak memory (maximum resident set) with
# /usr/bin/time at two row counts, to show that it stays flat.
#
#   runner_dump.sh RUNNER [ROWS]     RUNNER is the Release build's qvTargettedSqlRunner
#
# NV_BENCH_OTHER_RUNNERS (paths, blank-separated) adds other builds of the runner to the same
# hyperfine run, e.g. an earlier commit's, to compare them on the same server and load.
set -euo pipefail

runner=${1:?path of qvTargettedSqlRunner}
rows=${2:-1000000}
here=$(cd "$(dirname "$0")" && pwd)
script=$here/../../../tests/commons/sqllib/pg_server.sh
state=$(mktemp -d /tmp/nv-bench-pg.XXXXXX)
trap '"$script" stop "$state" >/dev/null 2>&1 || true; rm -rf "$state"' EXIT

"$script" start "$state" >/dev/null
# shellcheck disable=SC1091
. "$state/pg.env"
export PGPASSWORD=$NV_PG_PASSWORD QV_SQL_PASSWORD=$NV_PG_PASSWORD
url="jdbc:postgresql://$NV_PG_HOST:$NV_PG_PORT/$NV_PG_DATABASE"
psql_base=(psql -X -At -h "$NV_PG_HOST" -p "$NV_PG_PORT" -U "$NV_PG_USER" -d "$NV_PG_DATABASE"
           -v FETCH_COUNT=1000)

"${psql_base[@]}" -q -c "CREATE TABLE dump_t (id int, name text, amount numeric(12,2))" \
    -c "INSERT INTO dump_t SELECT g, 'name ' || g, g / 7.0 FROM generate_series(1, $rows) g" \
    -c "CREATE TABLE dump_small AS SELECT * FROM dump_t WHERE id <= $((rows / 10))" \
    -c "VACUUM ANALYZE"

# The runner prints each value followed by "|"; psql's -At separates them with "|".
sql="SELECT id, name, amount FROM dump_t"
others=()
for other in ${NV_BENCH_OTHER_RUNNERS:-}; do
    others+=(-n "$other" "$other $url $NV_PG_USER - $sql")
done
hyperfine --warmup 1 --runs "${NV_BENCH_RUNS:-7}" -N \
    -n "qvTargettedSqlRunner" "$runner $url $NV_PG_USER - $sql" \
    -n "psql -X -At (FETCH_COUNT=1000)" "${psql_base[*]} -c '$sql'" "${others[@]}"

for table in dump_small dump_t; do
    n=$("${psql_base[@]}" -c "SELECT count(*) FROM $table")
    for tool in runner psql; do
        if [ "$tool" = runner ]; then
            cmd=("$runner" "$url" "$NV_PG_USER" - SELECT id, name, amount FROM "$table")
        else
            cmd=("${psql_base[@]}" -c "SELECT id, name, amount FROM $table")
        fi
        kb=$( { /usr/bin/time -f %M "${cmd[@]}" >/dev/null; } 2>&1 | tail -1)
        echo "peak RSS $tool, $n rows: $kb KiB"
    done
done
