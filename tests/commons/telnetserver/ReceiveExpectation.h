// Test helper of the telnet tests: the next bytes a loopback client receives are exactly a text.
#pragma once

#include <gtest/gtest.h>

#include <string>

// Waits for as many bytes as the text has.
#define EXPECT_RECEIVES(client, text)                     \
    do {                                                  \
        const std::string want_ = (text);                 \
        EXPECT_EQ((client).receive(want_.size()), want_); \
    } while (0)
