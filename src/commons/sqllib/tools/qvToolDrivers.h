// Drivers of the SQL tools: registers the PostgreSQL and Firebird drivers and points the SQL
// settings' driver class at the one that takes the connection string, so that the pool loads
// it before its first connection. Other strings keep the settings' own class (Oracle's by
// default), which fails to load with the driver manager's error. Called from the tool's main
// thread before any connection is taken.
#pragma once

#include <string>

namespace qorvel::sqllib {

void useDriverForConnectionString(const std::string& url);

}  // namespace qorvel::sqllib
