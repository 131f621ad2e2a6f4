/*
 * Checks how addresses are parsed and how a message is turned into the exact text that goes on the
 * wire. Addresses and subjects are checked when they are parsed or set, so a line break is refused
 * before build() puts the headers together. The expected dates depend on the TZ variable, so tests
 * that compare dates set it and call tzset first.
 */
#include "commons/emailhandler/qvMailMessage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace qorvel::emailhandler;

TEST(MailAddress, ParsesPlainAndNamedForms) {
    struct Case {
        std::string text, name, addr;
    } ok[] = {
        {"a@b.example", "", "a@b.example"},
        {"  a@b.example ", "", "a@b.example"},
        {"Ops Team <ops@b.example>", "Ops Team", "ops@b.example"},
        {"\"Ops, Team\" <ops@b.example>", "Ops, Team", "ops@b.example"},
        {"<ops@b.example>", "", "ops@b.example"},
    };
    for (const Case& c : ok) {
        SCOPED_TRACE(c.text);
        const qvMailAddress a = qvMailAddress::parse(c.text);
        EXPECT_EQ(a.displayName, c.name);
        EXPECT_EQ(a.addrSpec, c.addr);
    }
    // No half address is accepted: there must be one "@" with text on both sides, closed brackets
    // and nothing after them. A line break is refused wherever it stands, since it would begin a
    // new header line. A quoted name holding an escaped quote is refused as well.
    for (const char* bad :
         {"", "   ", "no-at-sign", "@b.example", "a@", "a@b@c", "a b@c.example", "x <a@b",
          "x <a@b.example> tail", "a@b.example\r\nBcc: c@d.example", "x\n<a@b.example>",
          "<a@b.example\r\nX: y>", "\"q\\\"\" <a@b.example>"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW((void)qvMailAddress::parse(bad), qvMailException);
    }
}

// A lone CR or a lone LF counts as a line break just as CR LF does.
TEST(MailMessage, LineBreakInSubjectIsRefused) {
    qvMailMessage m;
    for (const char* s : {"a\r\nBcc: x@y.example", "a\nb", "a\rb"})
        EXPECT_THROW(m.setSubject(s), qvMailException) << s;
}

TEST(MailMessage, BuildsExactHeadersAndCrLfBody) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    qvMailMessage m;
    m.setFrom(qvMailAddress::parse("Monitor <mon@a.example>"));
    m.setTo({qvMailAddress::parse("x@b.example"), qvMailAddress::parse("y@c.example")});
    m.setSubject("App - Monitor Alert (Level 1)");
    // The 123 ms are dropped: the header shows 14:40:00.
    m.setSentDate(1'797'000'000'123);
    // LF, CR LF and a lone CR each become one CR LF, and CR LF isn't doubled. No line end is added
    // after "end".
    m.setText("line1\nline2\r\nline3\rend");
    EXPECT_EQ(m.build(),
              "Date: Fri, 11 Dec 2026 14:40:00 +0000\r\n"
              "From: \"Monitor\" <mon@a.example>\r\n"
              "To: x@b.example,\r\n y@c.example\r\n"
              "Subject: App - Monitor Alert (Level 1)\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: 8bit\r\n"
              "\r\n"
              "line1\r\nline2\r\nline3\r\nend");

    // Setting the subject again replaces it, and the same message can be built a second time. The
    // 14 UTF-8 bytes of this subject give 20 Base64 characters.
    m.setSubject("Zähler – ok");
    const std::string built = m.build();
    EXPECT_NE(built.find("Subject: =?UTF-8?B?WsOkaGxlciDigJMgb2s=?=\r\n"), std::string::npos)
        << built;

    // A message with nothing set can't be built.
    qvMailMessage empty;
    EXPECT_THROW((void)empty.build(), qvMailException);
}

// The offset comes from the local zone, including one with a half hour. -1 ms must round down to
// 23:59:59 UTC, which is 18:59:59 in New York; rounding towards zero would give 19:00:00. The test
// ends by setting UTC again for the tests that follow.
TEST(MailMessage, DateInOtherZonesAndBeforeTheEpoch) {
    ::setenv("TZ", "Asia/Kolkata", 1);
    ::tzset();
    EXPECT_EQ(qvMailMessage::rfc5322Date(0), "Thu, 1 Jan 1970 05:30:00 +0530");
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    EXPECT_EQ(qvMailMessage::rfc5322Date(-1), "Wed, 31 Dec 1969 18:59:59 -0500");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}
