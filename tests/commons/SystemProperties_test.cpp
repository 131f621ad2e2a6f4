/*
 * Checks a process-wide table of named properties in which values set by the program hide those
 * derived from the system. A value can be set and reset by name, or replaced for the length of a
 * scope by an Override object. The table is shared, so each test puts back what it changes, or
 * later tests in the same process would see it.
 */
#include "commons/SystemProperties.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <thread>
#include <vector>

using qorvel::commons::SystemProperties;

TEST(SystemProperties, SystemValuesOnLinux) {
    EXPECT_EQ(SystemProperties::get("os.name"), "Linux");
    EXPECT_EQ(SystemProperties::get("file.encoding"), "UTF-8");
    EXPECT_EQ(SystemProperties::get("line.separator"), "\n");
    EXPECT_EQ(SystemProperties::get("file.separator"), "/");
    EXPECT_EQ(SystemProperties::get("path.separator"), ":");
    EXPECT_FALSE(SystemProperties::get("no.such.property").has_value());
}

TEST(SystemProperties, UserHomeComesFromPasswdNotFromHomeVariable) {
    const passwd* pw = getpwuid(geteuid());
    // Stops before HOME is touched, so a failed lookup leaves the environment as it was.
    ASSERT_NE(pw, nullptr);
    const char* oldHome = getenv("HOME");
    // Copied because setenv() may invalidate the pointer that getenv() returned.
    std::string saved = oldHome ? oldHome : "";
    setenv("HOME", "/definitely/not/home", 1);
    EXPECT_EQ(SystemProperties::get("user.home"), std::string(pw->pw_dir));
    if (oldHome)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(SystemProperties, OverrideReplacesAndRestores) {
    {
        SystemProperties::Override os("os.name", "Windows 10");
        EXPECT_EQ(SystemProperties::get("os.name"), "Windows 10");
        // Separators follow the simulated system.
        EXPECT_EQ(SystemProperties::get("file.separator"), "\\");
        EXPECT_EQ(SystemProperties::get("path.separator"), ";");
        EXPECT_EQ(SystemProperties::get("line.separator"), "\r\n");
        {
            // An absent value hides the property altogether. When the inner scope ends, the outer
            // override is back, not the system value.
            SystemProperties::Override inner("os.name", std::nullopt);
            EXPECT_FALSE(SystemProperties::get("os.name").has_value());
        }
        EXPECT_EQ(SystemProperties::get("os.name"), "Windows 10");
    }
    EXPECT_EQ(SystemProperties::get("os.name"), "Linux");
    // Setting empty text is not a reset: the property is present and empty until reset() brings
    // the system value back.
    SystemProperties::set("user.home", "");
    EXPECT_EQ(SystemProperties::get("user.home"), "");
    SystemProperties::reset("user.home");
    EXPECT_NE(SystemProperties::get("user.home"), "");
}

TEST(SystemProperties, ConcurrentSetAndGet) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread writes a name of its own, so it must read back exactly what it just set even
        // while the others change the shared table.
        threads.emplace_back([t] {
            const std::string name = "test.prop." + std::to_string(t);
            for (int i = 0; i < 500; ++i) {
                SystemProperties::set(name, std::to_string(i));
                EXPECT_EQ(SystemProperties::get(name), std::to_string(i));
                (void)SystemProperties::get("os.name");
            }
            SystemProperties::reset(name);
        });
    }
    for (auto& th : threads)
        th.join();
}
