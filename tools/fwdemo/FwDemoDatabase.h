// The demonstration's database: the PostgreSQL server named by the settings file's connection
// keys (DBCONNECTIONSTRING, DBUSERNAME, DBPASSWORD), and its demo tables, created and filled
// once when absent: "fwdemo_cities" (7 rows) and "fwdemo_rows" (25,000 rows, each with a city).
//
// configure runs once on the main thread before the server starts; prepare on the start-up
// thread before the application is let in; the rest on any thread (queries take pooled
// connections of the default target).
#pragma once

namespace norvane::fwdemo {

class FwDemoDatabase {
public:
    // Whether the settings name a database; registers the PostgreSQL driver when they do.
    static bool configure();
    [[nodiscard]] static bool isConfigured();
    // Creates the tables when absent and fills the missing rows; raises the SQL layer's error.
    static void prepare();
};

}  // namespace norvane::fwdemo
