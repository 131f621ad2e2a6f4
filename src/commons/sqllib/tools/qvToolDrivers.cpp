/*
 * Registers both drivers, then chooses one by the connection string's prefix and leaves the choice
 * in the shared settings.
 */
#include "commons/sqllib/tools/qvToolDrivers.h"

#include "commons/sqllib/fb/qvFbDriver.h"
#include "commons/sqllib/pg/qvPgDriver.h"
#include "commons/sqllib/qvSQLSettings.h"

namespace qorvel::sqllib {

void useDriverForConnectionString(const std::string& url) {
    pg::registerPostgresDriver();
    fb::registerFirebirdDriver();
    // Matches only at position 0, case-sensitively: "jdbc:firebird:x" passes, "JDBC:firebird:x"
    // does not.
    if (url.rfind("jdbc:firebird", 0) == 0)
        qvSQLSettings::getObj()->gDriverClassName = fb::FIREBIRD_DRIVER_CLASS;
    else if (pg::acceptsPostgresUrl(url))
        qvSQLSettings::getObj()->gDriverClassName = pg::POSTGRES_DRIVER_CLASS;
}

}  // namespace qorvel::sqllib
