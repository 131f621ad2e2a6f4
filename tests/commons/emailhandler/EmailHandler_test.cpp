/*
 * Sends mail over real SMTP dialogues to a sink listening on a loopback port, and checks two
 * things: the result text left in the ByRefString and the mail the sink took in. Most of the tests
 * go through qvEmailHandler::sendMail, which answers false with a message when a mail can't be
 * sent. The timeout test calls qvSmtpTransport directly, because it needs a setting that the
 * sendMail calls here don't pass. The sink has to be running before its port is used.
 */
#include "commons/emailhandler/qvEmailHandler.h"
#include "commons/emailhandler/qvSmtpTransport.h"

#include "support/SmtpSink.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace qorvel::emailhandler;
using norvane::testsupport::SmtpSink;
using qorvel::commons::ByRefString;
using qorvel::commons::StringList;

namespace {

// Adds the items one by one, so recipients keep the order in which the test writes them. The
// X-Rcpt-Args check relies on that order.
StringList listOf(std::initializer_list<const char*> items) {
    StringList l;
    for (const char* i : items)
        l.add(std::string(i));
    return l;
}

class EmailHandlerSink : public testing::Test {
protected:
    // The Date header is written in the local zone of the process, so the expected text needs a
    // fixed zone. tzset makes the C library read TZ again.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

}  // namespace

TEST_F(EmailHandlerSink, StoredMessageHasExactlyTheBuiltHeaders) {
    SmtpSink sink;
    ASSERT_TRUE(sink.running());
    ByRefString result;
    // The date counts milliseconds: 1,797,000,000 s are 20,798 days and 52,800 s, which is 14:40
    // on 11 December 2026.
    ASSERT_TRUE(qvEmailHandler::sendMail(std::string("127.0.0.1"), sink.port(), "mon@a.example",
                                         listOf({"x@b.example", "Y Person <y@c.example>"}),
                                         "Report: 3 threads", 1'797'000'000'000,
                                         "first\nsecond\n.leading dot\nlast", result));
    EXPECT_EQ(result.value, "Mail sent successfully.");
    // sendMail may return before the sink has stored the mail, so the test waits for one mail
    // instead of reading at once.
    const auto mails = sink.waitForMails(1);
    ASSERT_EQ(mails.size(), 1u);
    // smtp-sink stores lines with LF; its own lines come first.
    EXPECT_NE(mails[0].find("X-Mail-Args: <mon@a.example>\n"), std::string::npos) << mails[0];
    // The envelope has one entry for each recipient, in list order, with the bare address. The
    // name "Y Person" appears in the To header alone.
    EXPECT_NE(mails[0].find("X-Rcpt-Args: <x@b.example>\nX-Rcpt-Args: <y@c.example>\n"),
              std::string::npos)
        << mails[0];
    // The recipients are folded onto separate lines and the name comes out quoted. The line
    // ".leading dot" arrives with a single dot, so the dot doubling of SMTP has been undone, and
    // the last line has gained a line end.
    EXPECT_EQ(SmtpSink::messageOf(mails[0]),
              "Date: Fri, 11 Dec 2026 14:40:00 +0000\n"
              "From: mon@a.example\n"
              "To: x@b.example,\n \"Y Person\" <y@c.example>\n"
              "Subject: Report: 3 threads\n"
              "MIME-Version: 1.0\n"
              "Content-Type: text/plain; charset=UTF-8\n"
              "Content-Transfer-Encoding: 8bit\n"
              "\n"
              "first\nsecond\n.leading dot\nlast\n");
}

// The sink is running and reachable here, so a failure comes from checking the arguments and not
// from the connection.
TEST_F(EmailHandlerSink, RefusalsBeforeAnythingIsSent) {
    SmtpSink sink;
    ASSERT_TRUE(sink.running());
    struct Case {
        std::string from;
        StringList to;
        std::string subject;
        std::string resultStart;
    } cases[] = {
        {"mon@a.example", StringList(), "s",
         "Mail sending failed: No valid recipients were found."},
        // The sender is checked first, also without recipients.
        {"bad sender", StringList(), "s", "Mail sending failed: Invalid address"},
        {"mon@a.example", listOf({"x@b.example", "not an address"}), "s",
         "Mail sending failed: Invalid address"},
        {"mon@a.example", listOf({"x@b.example"}), "Alert\r\nBcc: spy@evil.example",
         "Mail sending failed: Line break in mail subject"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resultStart);
        ByRefString result;
        EXPECT_FALSE(qvEmailHandler::sendMail(std::string("127.0.0.1"), sink.port(), c.from, c.to,
                                              c.subject, std::nullopt, "body", result));
        // rfind with position 0 is a starts-with test; the rest of the message is left open.
        EXPECT_EQ(result.value->rfind(c.resultStart, 0), 0u) << *result.value;
    }
    // Looked at after all the cases, so a mail sent by one of them would show up here.
    EXPECT_TRUE(sink.mails().empty());
    ByRefString result;
    // A host that is null counts as a caller's error and throws, unlike a bad address, which gives
    // false and a message.
    EXPECT_THROW((void)qvEmailHandler::sendMail(std::nullopt, 25, "a@b.example",
                                                listOf({"x@b.example"}), "s", 0, "b", result),
                 std::invalid_argument);
}

// Each case starts its own sink, told to fail at a different step of the dialogue. Whatever the
// step, sendMail must return false and must not throw.
TEST_F(EmailHandlerSink, ServerFailuresAreReported) {
    struct Case {
        std::vector<std::string> sinkOptions;
        const char* what;
    } cases[] = {
        {{"-f", "RCPT"}, "recipient refused"},
        {{"-r", "MAIL"}, "sender refused for now"},
        {{"-q", "DATA"}, "disconnect at DATA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmtpSink sink(c.sinkOptions);
        ASSERT_TRUE(sink.running());
        ByRefString result;
        EXPECT_FALSE(qvEmailHandler::sendMail(std::string("127.0.0.1"), sink.port(), "a@b.example",
                                              listOf({"x@b.example"}), "s", std::nullopt, "b",
                                              result));
        // The prefix stops after the colon because the port that follows differs from run to run.
        EXPECT_EQ(result.value->rfind("Mail sending failed: Sending mail to 127.0.0.1:", 0), 0u)
            << *result.value;
    }
    // Nothing listening.
    ByRefString result;
    EXPECT_FALSE(qvEmailHandler::sendMail(std::string("127.0.0.1"),
                                          norvane::testsupport::freeLoopbackPort(), "a@b.example",
                                          listOf({"x@b.example"}), "s", std::nullopt, "b", result));
    // An empty host, or one holding a character that has a meaning in a URL, must end as an
    // ordinary sending failure. A null host throws instead.
    for (const char* host : {"", "a/b", "user@host", "h#x"}) {
        EXPECT_FALSE(qvEmailHandler::sendMail(std::string(host), 25, "a@b.example",
                                              listOf({"x@b.example"}), "s", std::nullopt, "b",
                                              result));
        EXPECT_EQ(result.value->rfind("Mail sending failed: ", 0), 0u) << host;
    }
}

// The sink holds back its reply for far longer than the 500 ms transfer timeout, so the send must
// end by the timeout.
TEST_F(EmailHandlerSink, StalledServerEndsAtTheTransferTimeOut) {
    SmtpSink sink({"-w", "30"});
    ASSERT_TRUE(sink.running());
    qvSmtpSettings settings;
    settings.host = "127.0.0.1";
    settings.port = sink.port();
    settings.transferTimeoutMs = 500;
    qvMailMessage m;
    m.setFrom(qvMailAddress::parse("a@b.example"));
    m.setTo({qvMailAddress::parse("x@b.example")});
    m.setText("b");
    // A try block instead of EXPECT_THROW, since the text of the exception is checked too.
    try {
        qvSmtpTransport::send(settings, m);
        ADD_FAILURE() << "a stalled DATA reply must fail";
    } catch (const qvMailException& e) {
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
}

// Repeats the exchange with another SMTP server, so the message isn't judged by one receiver's
// reading alone.
TEST_F(EmailHandlerSink, SecondSinkReceivesTheSameMessage) {
    SmtpSink sink({}, SmtpSink::Kind::Aiosmtpd);
    ASSERT_TRUE(sink.running());
    ByRefString result;
    ASSERT_TRUE(qvEmailHandler::sendMail(std::string("127.0.0.1"), sink.port(), "a@b.example",
                                         listOf({"x@b.example"}), "Über 1 thread", 0, "line\n",
                                         result))
        << *result.value;
    // The output is read after the sink has stopped, so that no part of the mail is still on its
    // way.
    sink.stop();
    const std::string printed = sink.printed();
    // A subject beyond ASCII travels as Base64 of its UTF-8 bytes: C3 9C 62, for "Üb", become
    // "w5xi".
    EXPECT_NE(printed.find("Subject: =?UTF-8?B?w5xiZXIgMSB0aHJlYWQ=?="), std::string::npos)
        << printed;
    // A date of 0 is a real date, the epoch, and doesn't mean that no date was given.
    EXPECT_NE(printed.find("Date: Thu, 1 Jan 1970 00:00:00 +0000"), std::string::npos);
}
