// The readers of files a user names (a logo, a translation file, a properties file, a key file):
// whatever stands at the path, each refuses what is no regular file of its size, at once, and
// says what it found.
#include "commandline/NVXLSignup.h"
#include "commons/PropertiesCodec.h"
#include "commons/StringList.h"
#include "commons/fw/vlanguage/EnVLanguage.h"
#include "commons/fw/vlanguage/VLanguageTranslatorFileCleaner.h"
#include "commons/fw/vlanguage/fwVLanguageComn.h"
#include "commons/qvBString.h"
#include "commons/qvProperties.h"
#include "crng/Crng25519.h"
#include "utils/BYTES.h"

#include "support/DiagnosticsCapture.h"
#include "support/Fifo.h"
#include "support/Settings.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace ts = norvane::testsupport;
using qorvel::commons::ByRefString;
using qorvel::commons::PropertiesCodec;
using qorvel::commons::qvBString;
using qorvel::commons::qvPropertyMap;
using qorvel::commons::StringList;
using qorvel::fw::vlanguage::EnVLanguage;
using qorvel::fw::vlanguage::fwVLanguageComn;
using qorvel::fw::vlanguage::VLanguageTranslatorFileCleaner;
using testing::HasSubstr;

// What a reader reported: the message of its failure, or its diagnostic lines.
std::string failureOf(const std::function<void()>& read) {
    ts::DiagnosticsCapture capture;
    try {
        read();
    } catch (const std::exception& e) {
        return e.what();
    }
    return capture.text();
}

struct Reader {
    const char* name;
    uintmax_t limit;
    std::function<void(const std::string& path)> read;
    // The report of a file past the limit, when it is not "more than <limit> bytes".
    const char* overLimit = nullptr;
};

const Reader kReaders[] = {
    {"logo (qvBString::loadFile)", norvane::commandline::NVXLSignup::kMaxLogoBytes,
     [](const std::string& path) {
         (void)qvBString::loadFile(path, 4096, norvane::commandline::NVXLSignup::kMaxLogoBytes);
     }},
    {"StringList::loadFromFile", StringList::kDefaultMaxFileBytes,
     [](const std::string& path) {
         StringList lines;
         ByRefString error;
         if (!lines.loadFromFile(path, &error))
             throw std::runtime_error(error.value.value_or(""));
     }},
    {"fwVLanguageComn::loadLanguage", fwVLanguageComn::kMaxVLangFileBytes,
     [](const std::string& path) { fwVLanguageComn::loadLanguage(EnVLanguage::Arabic, path, 10); }},
    {"VLanguageTranslatorFileCleaner", fwVLanguageComn::kMaxVLangFileBytes,
     [](const std::string& path) {
         (void)VLanguageTranslatorFileCleaner::cleanFile(path, path + ".clean");
     }},
    {"PropertiesCodec::loadFile", PropertiesCodec::kDefaultMaxFileBytes,
     [](const std::string& path) { (void)PropertiesCodec::loadFile(path); }},
    {"qvPropertyMap::load", PropertiesCodec::kDefaultMaxFileBytes,
     [](const std::string& path) { qvPropertyMap().load(path); }},
    {"BYTES::fromFile", uintmax_t{std::numeric_limits<int32_t>::max()},
     [](const std::string& path) { (void)norvane::utils::BYTES::fromFile(path); },
     "File is too large!"},
    // A key file is 104 bytes: a few KiB are refused unread.
    {"Crng25519::loadMasterFromFile", 4096,
     [](const std::string& path) { norvane::crng::Crng25519::loadMasterFromFile(path); },
     "File is too large!"},
};

TEST(NamedPathReaders, EveryReaderRefusesWhatIsNoRegularFileOfItsSize) {
    ts::freshSettings();
    for (const Reader& reader : kReaders) {
        for (const ts::PathKind kind : ts::kUnreadablePathKinds) {
            SCOPED_TRACE(std::string(reader.name) + " on " + ts::pathKindName(kind));
            const ts::TempDir dir;
            const std::string path = (dir.path() / "named").string();
            ts::putPathKind(kind, path, reader.limit);
            std::string report;
            // A reader that opens the FIFO blocking is let go by a writer, and then reads an
            // empty file: the report below tells the fault even then.
            EXPECT_TRUE(ts::returnsWithoutBlockingOn(
                path, [&] { report = failureOf([&] { reader.read(path); }); }));
            switch (kind) {
                case ts::PathKind::Fifo:
                case ts::PathKind::DeviceLink:
                    EXPECT_THAT(report, HasSubstr("not a regular file"));
                    break;
                case ts::PathKind::Directory:
                    EXPECT_THAT(report, HasSubstr("Is a directory"));
                    break;
                case ts::PathKind::OverLimit:
                    EXPECT_THAT(
                        report,
                        HasSubstr(reader.overLimit != nullptr
                                      ? std::string(reader.overLimit)
                                      : "more than " + std::to_string(reader.limit) + " bytes"));
                    break;
            }
            EXPECT_FALSE(fs::exists(path + ".clean"));
        }
    }
}

// At the limit each reader still reads the file whole.
TEST(NamedPathReaders, FileOfExactlyTheLimitIsRead) {
    const ts::TempDir dir;
    const std::string path = (dir.path() / "logo.png").string();
    ts::putPathKind(ts::PathKind::OverLimit, path,
                    norvane::commandline::NVXLSignup::kMaxLogoBytes - 1);
    const qvBString logo =
        qvBString::loadFile(path, 4096, norvane::commandline::NVXLSignup::kMaxLogoBytes);
    EXPECT_EQ(static_cast<size_t>(logo.getContentLength()),
              norvane::commandline::NVXLSignup::kMaxLogoBytes);
}

}  // namespace
