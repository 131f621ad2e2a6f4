// The web server's settings: each key of the settings file arrives in its field of the
// server's options, and the options' defaults are the settings' defaults.
#include "support/DiagnosticsCapture.h"
#include "support/TempDir.h"

#include "commons/fw/fwSettings.h"
#include "commons/fw/fwWebServerSettings.h"
#include "commons/fw/httpcontainer/fwHttpServer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using qorvel::fw::fwSettings;
using qorvel::fw::fwWebServerSettingRows;
using qorvel::fw::httpcontainer::fwHttpServerOptions;

// Each row's field of the options, read by name.
struct Field {
    std::string_view key;
    int64_t (*read)(const fwHttpServerOptions&);
};
const Field kFields[] = {
#define FIELD_OF_ROW(key, field, type, value, why) \
    {#key, [](const fwHttpServerOptions& o) { return static_cast<int64_t>(o.field); }},
    QV_FW_WEB_SERVER_SETTINGS(FIELD_OF_ROW)
#undef FIELD_OF_ROW
};

TEST(fwSettings, EveryWebServerKeyReachesTheServersOptions) {
    ASSERT_EQ(std::size(kFields), std::size(fwWebServerSettingRows));
    // Without a file: the rows' defaults, which are the options' own.
    fwSettings::initByApp(false, std::nullopt);
    const fwHttpServerOptions defaults = fwSettings::getObj()->serverOptions();
    for (size_t i = 0; i < std::size(kFields); ++i) {
        EXPECT_EQ(kFields[i].read(defaults), fwWebServerSettingRows[i].defaultValue)
            << kFields[i].key;
        EXPECT_EQ(kFields[i].read(fwHttpServerOptions{}), fwWebServerSettingRows[i].defaultValue)
            << kFields[i].key;
    }
    EXPECT_TRUE(defaults.hostNames.empty());

    // Each key with a value of its own (a key in another case is the same key), and one bad
    // value that leaves its setting alone.
    std::string file;
    for (size_t i = 0; i < std::size(kFields); ++i) {
        std::string key(kFields[i].key);
        if (i % 2 == 1)
            for (char& c : key)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        file += key + " = " + std::to_string(1001 + 7 * i) + "\n";
    }
    file += std::string(kFields[0].key) + "=0\nWebServerHostNames=a.example, b.example:8080\n";
    norvane::testsupport::TempDir dir;
    norvane::testsupport::DiagnosticsCapture diag;
    fwSettings::initByApp(true, dir.file("fw.conf", file));
    const fwHttpServerOptions read = fwSettings::getObj()->serverOptions();
    for (size_t i = 0; i < std::size(kFields); ++i)
        EXPECT_EQ(kFields[i].read(read), static_cast<int64_t>(1001 + 7 * i)) << kFields[i].key;
    EXPECT_EQ(read.hostNames, (std::vector<std::string>{"a.example", "b.example:8080"}));
    EXPECT_NE(diag.text().find("Error reading settings line:" + std::string(kFields[0].key) + "=0"),
              std::string::npos)
        << diag.text();
    // What the settings do not give stays at the options' defaults.
    EXPECT_EQ(read.host, fwHttpServerOptions{}.host);
    EXPECT_EQ(read.maxThreads, fwHttpServerOptions{}.maxThreads);
    fwSettings::initByApp(false, std::nullopt);
}

}  // namespace
