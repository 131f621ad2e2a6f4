/*
 * Writes the client's console output to stdout and turns category words into codes. A message
 * passes showMessage, which weighs its level against the shared threshold, and then println, which
 * writes it under a common lock. Exceptions go the same way at Debug level, after their type, text
 * and a stack trace have been formatted. The banner and the manual skip the threshold, so they
 * appear even when regular output is suppressed. ConfigBlockStack::loadVerbosityParam stores the
 * threshold, so messages sent before that call are judged by the level in force until then.
 */
#include "commandline/NVXLComn.h"

#include <array>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <typeinfo>

#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>

#include "commandline/NVXLParsingError.h"
#include "commandline/NVXLStaticSettings.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qvLifetime.h"
#include "commons/qvStackFrames.h"
#include "commons/qvThreadSafety.h"

namespace norvane::commandline {

namespace {

// Serialises writes to stdout, so lines of several threads never interleave.
qorvel::commons::qvMutex& outputLock() {
    // A function-local static is created by the first caller, and the language makes that creation
    // thread-safe, so two threads printing first still share one lock.
    static const qorvel::commons::qvProcessLifetime<qorvel::commons::qvMutex> lock;
    return *lock;
}

// One element is one printed line; adjacent literals without a comma between them join into a
// single line. The count must match: more entries do not compile, while fewer, for instance after
// a dropped comma, leave null pointers at the end that showHelp would append as text. The option
// letters and names repeat the table in EnConfigParamKey.cpp, and the category words repeat
// kCategories, so a change there needs one here too.
constexpr std::array<const char*, 149> kManual{
    "",
    "NAME",
    "       The Norvane Commandline - a commandline client to send alerts to handsets through the "
    "Norvane platform.",
    "",
    "SYNOPSIS",
    "       norvane --sendmsg [OPTION...]   ",
    "   ",
    "       norvane --signup [OPTION...]",
    "       ",
    "       norvane --help       ",
    "       ",
    "DESCRIPTION",
    "       Norvane is the most secure, interactive and cost effective instant notification system "
    "for corporates and organizations.",
    "       ",
    "       The Norvane Commandline is one of the official clients for the Norvane platform. It "
    "can be used by system administrators and developers to automate their alerts. The Norvane "
    "Commandline is typically launched by another application that needs to send alerts, for "
    "example, Microsoft Operations Manager, HP OpenView, and any other application that is capable "
    "of executing a commandline program. It can also be launched from a bash script.",
    "       ",
    "       The commandline is compatible with MS-Windows (Windows 7 and higher, Windows Server "
    "2008 and higher; both 32-bit and 64-bit), Linux (RedHat 6, SUSE 10; i386 and amd64). ",
    "       ",
    "USAGE       ",
    "       The commandline possesses two modes, namely:",
    "       * Signing up for the service",
    "       * Sending a message.",
    "       ",
    "       The mode is specified by the --signup and --sendmsg parameters.",
    "       ",
    "       On signup, an identity.db file is generated. This file is required for subsequently "
    "sending messages. The file is placed in the user's profile, though a different location can "
    "be specified using the --identityfile parameter. For additional information, see section "
    "IDENTITY FILE.",
    "       ",
    "       An optional configuration file can be provided, in which frequently-used parameters "
    "can be specified. Any parameters specified on the commandline will override parameters in the "
    "config file. Additional information about the config file is detailed under CONFIG FILE.",
    "              ",
    "OPTIONS",
    "       Options can be specified in any order on the commandline. An option can be specified "
    "through its short name (for example, '-q') or its long name ('--quiet'). Additionally, values "
    "can be passed alongwith some of the options. These are separated by the option name by a "
    "space ('-m 12345' or '--msgid 12345'). For long names, an equals symbol can be used in place "
    "of the space (--msgid=12345).",
    "",
    "EXAMPLES",
    "       Sending a message        ",
    "              norvane --sendmsg --dest=447700900123 --content=\"The test was successful\" "
    "--division=Billing",
    "                     A simple example of sending a message.        ",
    "              ",
    "              norvane -sv -d 447700900123 -d 447700900456 -c \"The test was successful\" -n "
    "\"IT Support\"",
    "                     Messages can be sent to multiple recipients by repeating the -d "
    "parameter.",
    "",
    "              norvane /s /d 447700900123 /d 447700900456 /c \"The test was successful\" /n "
    "\"IT Support\"",
    "                     Switches with / can be used on Microsoft Windows only.",
    "              ",
    "              norvane -s",
    "                     The rest of the parameters specified in the config file allow this to be "
    "a valid command.",
    "              ",
    "       Signing up",
    "              norvane --signup --sendername=\"ZAZ\" --emailaddr=\"ops@example.com\" "
    "--logofile=/etc/images/logo.jpg",
    "",
    "",
    "",
    "MODE OPTIONS",
    "       -s, --sendmsg",
    "              Select the mode to send a message.",
    "       -u, --signup",
    "              Select the mode to signup for a new account on Norvane's servers.",
    "              ",
    "",
    "MESSAGE SENDING OPTIONS",
    "       These options are used for sending a message.",
    "",
    "       -d DESTPHONENUMBER, --dest[=]DESTPHONENUMBER ",
    "              The phone number of the destination handset. The number must include the "
    "country code, but without any leading 0s or '+' symbols. For example, --dest=447700900123.",
    "",
    "       -c CONTENT, --content[=]CONTENT ",
    "              The textual content of the message. Content that include spaces must be wrapped "
    "in quotes.",
    "",
    "       -a CATEGORY, --category[=]CATEGORY",
    "              The category of the message. One of the values "
    "alert/a/promotion/promo/p/notif/n. Default is 'alert'.",
    "",
    "       -n NAME, --division[=]NAME",
    "              The division of the organization. This name is displayed to recipients "
    "alongwith the sendername. Any name can be specified.",
    "",
    "       -m ID, --msgid[=]ID",
    "              The id of this message. If not specified, the client will generate a "
    "sequentially increasing id number. Note that Norvane performs duplicate checking on message "
    "ids, hence subsequent messages with the same id will not be sent. See section MESSAGE ID for "
    "details.",
    "",
    "       -o FILE, --config[=]FILE",
    "              The path and name of the configuration file. Specifying it is optional; "
    "defaults to \\Users\\<username>\\AppData\\Roaming\\norvane\\orbclient\\norvanecl.conf on "
    "Windows, and  ~/.config/norvane/orbclient/norvanecl.conf on Linux.",
    "",
    "       -i FILE, --identityfile[=]FILE",
    "              The path and name of the identity file. Specifying it is optional; defaults to "
    "\\Users\\<username>\\AppData\\Roaming\\norvane\\orbclient\\identity.db on Windows, and "
    "~/.config/norvane/orbclient/identity.db on Linux.",
    "",
    "",
    "GENERAL OPTIONS",
    "       Options can can be used in any mode.",
    "       ",
    "       -v, --verbose",
    "              Display more information. Specifying verbose twice causes it to display "
    "debugging information.",
    "",
    "       -q, --quiet",
    "              Display less information. Specifying it twice causes it to suppress regular "
    "output; error output is always displayed.",
    "",
    "       -h, --help",
    "              Displays this help information.",
    "",
    "",
    "SIGNUP OPTIONS",
    "       These options are specified only during signup. You can specify these in the config "
    "file so as to retain a record of your signup parameters, but since they are encoded into the "
    "security certificate, they cannot be altered once the signup is complete.",
    "",
    "       -g NAME, --sendername[=]NAME",
    "              The name of the sender to be displayed. This name is included in the "
    "certificate and identity, and thus cannot be changed. ",
    "",
    "       -l FILE, --logofile[=]FILE",
    "              The image to be displayed to recipients. PNG and JPEG are supported formats. "
    "This image is included in the certificate and identity, and thus cannot be changed.",
    "              ",
    "       -e EMAIL, --emailaddr[=]EMAIL",
    "              The email address to be registered.",
    "",
    "",
    "CONFIG FILE",
    "The config file is a user-created text file that can contain any of the parameters usually "
    "specified on the commandline. For example, a user who always sends messages to the same "
    "handset can specify the 'dest' parameter in the configuration file, thereby not having to "
    "specify it at the commandline. Should the '--dest' or '-d' parameter be specified on the "
    "commandline, it overrides the equivalent config file entry.",
    "",
    "A sample config file:",
    "",
    "       dest=447700900123",
    "       content=This is the default content.",
    "       division=Rov Erorer",
    "",
    "NOTES",
    "Once all the compulsary parameters have been included in the configuration file, a message "
    "can be sent from the commandline with the command 'norvane -s'. This easy-to-type combination "
    "can be used to notify users when a long-running operation, say, a 'mv' or 'cp' has completed, "
    "by simply typing it after the command, or in a script.",
    "",
    "The config file only recognizes the long versions of parameter names. For example, "
    "'dest=447700900123' is valid in the config file, but 'd=447700900123' is not.",
    "",
    "The config file can also be used during signup; all the parameters can be entered into the "
    "config file, and the signup initiated with 'norvane --signup'. Note that changing these "
    "values after the signup has completed has no effect.",
    "",
    "The mode cannot be specified in the configuration file.",
    "",
    "The config file is, by default, placed at "
    "\\Users\\<username>\\AppData\\Roaming\\norvane\\orbclient\\norvanecl.conf on Windows, and  "
    "~/.config/norvane/orbclient/norvanecl.conf on Linux, though it can be placed elsewhere and "
    "specified through the --config parameter.",
    "",
    "",
    "IDENTITY FILE",
    "The identity file is generated during the signup process; its used to store the private key "
    "and security certificate. This file is required for subsequent operations like sending "
    "messages.",
    "",
    "The identity file is, by default, "
    "\\Users\\<username>\\AppData\\Roaming\\norvane\\orbclient\\identity.db on Windows, and "
    "~/.config/norvane/orbclient/identity.db on Linux, though it can be placed elsewhere by using "
    "the --identityfile parameter or configuration file entry.",
    "",
    "The identity file also includes the automatically-generated message id. See section MESSAGE "
    "ID for details.",
    "",
    "Multiple identity files can be created, with any one being used during a send.",
    "",
    "MESSAGE ID",
    "The Norvane platform performs duplicate detection through the use of message ids. Submitting "
    "a message to the server with a message id that has already been used previously will result "
    "in the new message not being delivered to the destination. For this reason, specifying "
    "message ids on the commandline should be treated with caution.",
    "",
    "In general, you should either:",
    "* Never use the --msgid parameter, thus allowing the use of the auto-generated id stored in "
    "the identity file.",
    "OR",
    "* Only generate your own message ids, passing them on the commandline using --msgid.",
    "",
    "Mixing both of these strategies with the same identity.db can lead to undelivered alerts.",
    "",
};

// Pairs an accepted spelling with its code; several spellings share one code.
struct CategoryName {
    const char* name;
    int code;
};

// Each code is also accepted as text: "4" and "notif" both give 4, while "3" matches no row. The
// array size must grow with a new row; a size larger than the list would add rows with a null name
// for the lookup to compare.
constexpr std::array<CategoryName, 14> kCategories{{
    {"alert", 1},
    {"alerts", 1},
    {"a", 1},
    {"1", 1},
    {"promotion", 2},
    {"promotions", 2},
    {"promo", 2},
    {"p", 2},
    {"2", 2},
    {"notification", 4},
    {"notifications", 4},
    {"notif", 4},
    {"n", 4},
    {"4", 4},
}};

}  // namespace

// Holds the lock across the text, the newline and the flush, so a line and its ending stay
// together. It applies no threshold; callers that need filtering go through showMessage.
void NVXLComn::println(std::string_view text) {
    qorvel::commons::qvLockGuard guard(outputLock());
    // Written by length because a string_view need not end in a zero byte.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // Pushes the line out at once even when stdout is a pipe or a file, where the C library
    // normally buffers whole blocks.
    std::fflush(stdout);
}

// Ignores the level and filters nothing, so showMessage must already have decided that the text is
// to appear.
void NVXLComn::internalShowMessage(EnMessageLevel, std::string_view text) {
    println(text);
}

// Shows a message when its number is at least the threshold's, with exceptions for Error and
// BriefSummary. At threshold Info (4), DetailedSummary (5) and Info (4) appear and Debug (3) does
// not; at threshold Nothing (7), only Error does. Misuse throws std::logic_error even when the
// message would have been hidden.
void NVXLComn::showMessage(EnMessageLevel level, std::string_view text) {
    const int n = gNumLevel(level);
    // The enum's underlying type is int, so a cast can carry any number; only 2 to 7 gets through.
    if (n < gNumLevel(EnMessageLevel::Error) || n > gNumLevel(EnMessageLevel::Nothing))
        throw std::logic_error("showMessage was called without an errorlevel");
    // Nothing (7) passes the range test but has meaning only as a threshold, so it needs its own
    // refusal.
    if (level == EnMessageLevel::Nothing)
        throw std::logic_error(
            "showMessage was called with errorlevel Nothing, which isnt allowed");
    // Loaded once, so the decision rests on one value even if another thread stores a new
    // threshold meanwhile.
    const EnMessageLevel threshold = gCurrentErrorLevel.load();
    // Error (2) would lose the numeric comparison against any higher threshold, so it is shown
    // outright. BriefSummary (6) would pass at threshold 5 and appear beside the detailed output;
    // requiring equality keeps it for the quiet threshold.
    bool show;
    if (level == EnMessageLevel::Error)
        show = true;
    else if (level == EnMessageLevel::BriefSummary)
        show = threshold == EnMessageLevel::BriefSummary;
    else
        show = n >= gNumLevel(threshold);
    if (show)
        internalShowMessage(level, text);
}

// Builds a multi-line report: the optional text, the exception's type, its message, then one line
// per stack frame. A null text drops the first line instead of leaving a blank one.
std::string NVXLComn::formatInternalError(const std::string* text, const std::exception& failure) {
    std::ostringstream out;
    if (text)
        out << *text << '\n';
    // std::exception is polymorphic, so typeid gives the type of the actual object behind the base
    // reference; demangling makes the name readable.
    out << boost::core::demangle(typeid(failure).name()) << '\n';
    const char* message = failure.what();
    // A null or empty message becomes the word null, so this line is never blank.
    out << ((message && *message) ? message : "null") << '\n';
    const bool resolve = qorvel::commons::frameNames() == qorvel::commons::qvFrameNames::Resolved;
    // The trace is captured here, so it shows the path to this logging call, not the place where
    // the exception was thrown. Frames are printed with names only in the Resolved setting;
    // otherwise the text is derived from the frame's address.
    for (const auto& frame : boost::stacktrace::stacktrace()) {
        if (resolve)
            out << frame << '\n';
        else
            out << qorvel::commons::frameModuleOffset(frame.address()) << '\n';
    }
    return out.str();
}

void NVXLComn::ierr(std::string_view text) {
    showMessage(EnMessageLevel::Debug, text);
}

void NVXLComn::ierr(std::string_view text, const std::exception& failure) {
    // Repeats showMessage's test before formatting, because capturing and printing a stack is
    // costly. At threshold DetailedSummary, 3 < 5 returns at once; at Debug, 3 < 3 is false and
    // the report is built. The two tests must stay in step, or reports are lost or built for
    // nothing.
    if (gNumLevel(EnMessageLevel::Debug) < gNumLevel(gCurrentErrorLevel.load()))
        return;
    // The formatter takes a string pointer so that null can mean no text; this copy provides the
    // string and outlives the call.
    const std::string given(text);
    showMessage(EnMessageLevel::Debug, formatInternalError(&given, failure));
}

void NVXLComn::ierr(const std::exception& failure) {
    if (gNumLevel(EnMessageLevel::Debug) < gNumLevel(gCurrentErrorLevel.load()))
        return;
    // With no text to lead it, the report starts with the exception's type.
    showMessage(EnMessageLevel::Debug, formatInternalError(nullptr, failure));
}

// Goes straight to println, so the banner is shown at every threshold. The lock is taken anew for
// each of the three lines.
void NVXLComn::showAppInfo() {
    println(std::string("The ") + NVXLStaticSettings::VELMOR_BRANDNAME + " Commandline ver " +
            NVXLStaticSettings::gVersion);
    println("Copyright (c) 2026 Norvane");
    println("https://www.norvane.com");
}

// Assembles the whole manual first, then writes it in one call under one lock, so no println from
// another thread lands inside it. Printing through println would release the lock between lines.
void NVXLComn::showHelp() {
    std::string all;
    for (const char* line : kManual) {
        all += line;
        all += '\n';
    }
    qorvel::commons::qvLockGuard guard(outputLock());
    std::fwrite(all.data(), 1, all.size(), stdout);
    std::fflush(stdout);
}

// Returns the code of the first row that matches, ignoring ASCII case: "PROMO" gives 2. Text that
// matches no row throws, and ConfigBlockStack::validateValues relies on the type: it catches
// NVXLParsingError to substitute its own message, so a different exception would pass through it.
int NVXLComn::convertCategoryValueToInt(std::string_view text) {
    for (const CategoryName& c : kCategories)
        if (qorvel::commons::qorvelComn::equalsIgnoreCaseAscii(text, c.name))
            return c.code;
    throw NVXLParsingError("Unknown category '" + std::string(text) + "'");
}

}  // namespace norvane::commandline
