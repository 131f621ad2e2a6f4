/*
 * Connects the demonstration to PostgreSQL in two steps. The first checks the settings for a
 * connection target, makes the driver known and raises a flag that other threads may read; the
 * second sends one SQL block that creates and fills the tables. The second step needs the driver
 * of the first.
 */
#include "FwDemoDatabase.h"

#include "commons/sqllib/pg/qvPgDriver.h"
#include "commons/sqllib/qvSQLClient.h"
#include "commons/sqllib/qvSQLQuery.h"
#include "commons/sqllib/qvSQLSettings.h"

#include <atomic>

namespace norvane::fwdemo {

using namespace qorvel::sqllib;

namespace {

std::atomic<bool> gConfigured{false};

// One statement (the driver runs one per call), one transaction: the advisory lock keeps two
// demo processes sharing a server from creating the tables at the same time.
constexpr const char* kPrepareSql = R"(DO $$
BEGIN
  PERFORM pg_advisory_xact_lock(730125000);
  -- No notice of tables that exist already.
  PERFORM set_config('client_min_messages', 'warning', true);
  CREATE TABLE IF NOT EXISTS fwdemo_cities (id integer PRIMARY KEY, name text NOT NULL);
  INSERT INTO fwdemo_cities (id, name) VALUES
    (1, 'Oslo'), (2, 'Z' || chr(252) || 'rich'), (3, 'K' || chr(248) || 'benhavn'),
    (4, 'S' || chr(227) || 'o Paulo'), (5, 'Krak' || chr(243) || 'w'), (6, 'Lagos'),
    (7, 'Reykjav' || chr(237) || 'k')
    ON CONFLICT (id) DO NOTHING;
  CREATE TABLE IF NOT EXISTS fwdemo_rows (
    id integer PRIMARY KEY,
    name text NOT NULL,
    city_id integer NOT NULL REFERENCES fwdemo_cities (id),
    amount integer NOT NULL);
  INSERT INTO fwdemo_rows (id, name, city_id, amount)
    SELECT g, 'Row ' || lpad(g::text, 5, '0'), 1 + g % 7, (g * 7919) % 10000
    FROM generate_series(1, 25000) g
    ON CONFLICT (id) DO NOTHING;
  -- The pager page's city filter and amount orders.
  CREATE INDEX IF NOT EXISTS fwdemo_rows_city ON fwdemo_rows (city_id, id);
  CREATE INDEX IF NOT EXISTS fwdemo_rows_amount ON fwdemo_rows (amount, id);
  CREATE INDEX IF NOT EXISTS fwdemo_rows_city_amount ON fwdemo_rows (city_id, amount, id);
END
$$)";

}  // namespace

bool FwDemoDatabase::configure() {
    auto settings = qvSQLSettings::getObj();
    if (!settings->getConfigFileCreatedConnectionTarget())
        return false;
    // The driver is registered before it is loaded by its class name.
    pg::registerPostgresDriver();
    qvSQLDriverManager::loadDriver(pg::POSTGRES_DRIVER_CLASS);
    settings->gDriverClassName = pg::POSTGRES_DRIVER_CLASS;
    // Set last, so a thread that reads true also sees the driver and the settings in place.
    gConfigured.store(true);
    return true;
}

bool FwDemoDatabase::isConfigured() {
    return gConfigured.load();
}

void FwDemoDatabase::prepare() {
    qvSQLQuery q;
    // The block can run again: rows whose id exists are kept as they are. Row 7, for example, gets
    // city 1 + 7 % 7 = 1 and amount 55433 % 10000 = 5433.
    q.execSql(kPrepareSql);
    q.free();
}

}  // namespace norvane::fwdemo
