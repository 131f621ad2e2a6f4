// The demonstration's database: the PostgreSQL server named by the settings file's connection
// keys (DBCONNECTIONSTRING, DBUSERNAME, DBPASSWORD), and its demo tables, created and filled
// once when absent: "fwdemo_cities" (7 rows) and "fwdemo_rows" (25,000 rows, each with a city).
//
// configure runs once on the main thread before the server starts; prepare on the start-up
// thread before the application is let in; the rest on any thread (queries take pooled
// connections of the default target).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvane::fwdemo {

class FwDemoDatabase {
public:
    static constexpr int32_t kRowCount = 25000;

    // Whether the settings name a database; registers the PostgreSQL driver when they do.
    static bool configure();
    [[nodiscard]] static bool isConfigured();
    // Creates the tables when absent and fills the missing rows; raises the SQL layer's error.
    static void prepare();

    // One column (or two: text and id) of every row of a query, in order.
    struct Column {
        std::vector<std::optional<std::string>> texts;
        std::vector<std::optional<std::string>> ids;
    };
    [[nodiscard]] static Column readColumn(const std::string& sql, const std::string& textColumn,
                                           const std::string& idColumn = std::string());
};

}  // namespace norvane::fwdemo
