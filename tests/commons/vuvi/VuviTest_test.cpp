// The Vuvi exerciser run as a user runs it.
#include "support/ChildRun.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>

namespace {

// Runs the exerciser in a child process with the time zone set to UTC and checks its exit status,
// its empty error output and its log. The serialized text is captured before and after
// reserializing, and both captures must be identical.
TEST(VuviExerciser, RoundTripMatches) {
    const auto r = norvane::testsupport::runChild(NV_VUVITEST, {}, {{"TZ", "UTC"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Matches a time stamp of the form 2031Jan05-134501.123, so the patterns hold whenever the
    // test runs.
    const std::string stamp = R"(\d{4}\w{3}\d\d-\d{6}\.\d{3})";
    const std::string doc =
        R"(VUVI1\|\{\|[^|{}~]+\|\d+\|~4\|X321914\|\{\|Educational Information\|\{\|[^|{}~]+)"
        R"(\|\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\}\|\{\|[^|{}~]+\|\{\|5\.0263590000\|2\.0299999714)"
        R"(\|7894\|21474836470001234\|T\|F\|Y\|127\}\}\}\})";
    std::string d1, d2;
    EXPECT_TRUE(RE2::PartialMatch(r.out, stamp + " DEBUG:Serialized Result : (" + doc + ")\n", &d1))
        << r.out;
    // The closing $ matches only at the end of the text, so MATCHES!! has to be the last output.
    EXPECT_TRUE(RE2::PartialMatch(r.out,
                                  "\\[" + stamp + "\\] Now reserializing\n" + stamp + " DEBUG:(" +
                                      doc + ")\n\\[" + stamp + "\\] MATCHES!!\n$",
                                  &d2))
        << r.out;
    EXPECT_EQ(d1, d2);
    EXPECT_TRUE(RE2::PartialMatch(r.out, stamp + " DEBUG:High School  : X321914\n")) << r.out;
    EXPECT_TRUE(RE2::PartialMatch(r.out, stamp + " DEBUG:University   : Educational Information\n"))
        << r.out;
    EXPECT_TRUE(RE2::PartialMatch(r.out, "\\] deser finished normally\n")) << r.out;
}

}  // namespace
