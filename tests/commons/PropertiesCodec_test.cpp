#include "commons/PropertiesCodec.h"
#include "commons/SystemProperties.h"
#include "support/TempDir.h"

#include "support/LocaleZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using qorvel::commons::FileIOError;
using qorvel::commons::FileNotFoundError;
using qorvel::commons::PropertiesCodec;
using qorvel::commons::PropertiesFormatError;
using qorvel::commons::SystemProperties;
using Entries = PropertiesCodec::Entries;

namespace {

struct ParseCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    std::string input;
    // Entries keep their order, so a row also checks the sequence in which the keys come out.
    Entries expected;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, Reads) {
    EXPECT_EQ(PropertiesCodec::parse(GetParam().input), GetParam().expected);
}

// A final backslash joins the next line and drops its leading blanks, so 4 and 5 give "45"; two
// backslashes are one literal backslash and end the line normally. Only one separator is skipped,
// so "a==b" has the value "=b". A # starts a comment only at the beginning of a logical line, not
// inside a value or after a continuation. A surrogate escape without its partner becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Properties, ParseTable,
    ::testing::Values(
        ParseCase{"Separators",
                  "a=1\nb : 2\nc 3\n# x\nd=4\\\n   5\n",
                  {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "45"}}},
        ParseCase{"ColonAndTabAndFormFeed",
                  "k1:v1\nk2\tv2\nk3\fv3\n",
                  {{"k1", "v1"}, {"k2", "v2"}, {"k3", "v3"}}},
        ParseCase{"OnlyOneSeparatorSkipped",
                  "a==b\nc = = d\ne :=f\n",
                  {{"a", "=b"}, {"c", "= d"}, {"e", "=f"}}},
        ParseCase{"TrailingWhiteSpaceKept", "a = x  \t\n", {{"a", "x  \t"}}},
        ParseCase{"KeyOnly",
                  "lonely\nempty=\n  spaced   \n",
                  {{"lonely", ""}, {"empty", ""}, {"spaced", ""}}},
        ParseCase{"Comments",
                  "# c1\n! c2\n   # indented\nk=v # not a comment\n",
                  {{"k", "v # not a comment"}}},
        ParseCase{"CommentDoesNotContinue", "# comment \\\nk=v\n", {{"k", "v"}}},
        ParseCase{"LineEnds", "a=1\r\nb=2\rc=3\n\n\r\n", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        ParseCase{"ContinuationCrLf", "a=x\\\r\n   y\\\r   z\n", {{"a", "xyz"}}},
        ParseCase{"EvenBackslashesDoNotContinue", "a=x\\\\\nb=y\n", {{"a", "x\\"}, {"b", "y"}}},
        ParseCase{"ContinuationIntoEmptyLine", "a=x\\\n\nb=y", {{"a", "x"}, {"b", "y"}}},
        ParseCase{"ContinuationAtEnd", "a=x\\", {{"a", "x"}}},
        ParseCase{"ContinuedLineIsNotAComment", "a=x\\\n#y\n", {{"a", "x#y"}}},
        ParseCase{"EscapedSeparatorsInKey",
                  "k\\ y=\\ v\na\\=b=c\nc\\:d:e\n",
                  {{"k y", " v"}, {"a=b", "c"}, {"c:d", "e"}}},
        ParseCase{"CharacterEscapes", "e=\\t\\n\\r\\f\\q\\\\\\#\\!\n", {{"e", "\t\n\r\fq\\#!"}}},
        ParseCase{"UnicodeEscapes", "u=\\u0041\\u00e9\\u20AC\n", {{"u", "A\xC3\xA9\xE2\x82\xAC"}}},
        ParseCase{"SurrogatePair", "s=\\uD83D\\uDE00\n", {{"s", "\xF0\x9F\x98\x80"}}},
        ParseCase{"LoneSurrogates",
                  "h=\\uD83Dx\nl=\\uDE00\n",
                  {{"h", "\xEF\xBF\xBDx"}, {"l", "\xEF\xBF\xBD"}}},
        ParseCase{"Latin1Bytes", "n\xE9=caf\xE9\n", {{"n\xC3\xA9", "caf\xC3\xA9"}}},
        ParseCase{"DuplicateReplacesInPlace", "a=1\nb=2\na=3\n", {{"a", "3"}, {"b", "2"}}},
        ParseCase{"Empty", "", {}}, ParseCase{"WhiteSpaceOnly", "  \t \n\f\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Properties, MalformedUnicodeEscapeIsAnError) {
    // Covers too few digits, a digit that isn't hex, an escape cut off by the end of input, one in
    // a key and one on a continued line.
    for (const char* bad : {"a=\\u12", "a=\\u12G4\n", "a=\\u", "\\uZZZZ=1", "a=x\\\n\\u0"}) {
        try {
            PropertiesCodec::parse(bad);
            ADD_FAILURE() << "no error for " << bad;
        } catch (const PropertiesFormatError& e) {
            EXPECT_STREQ(e.what(), "Malformed \\uxxxx encoding.");
        }
    }
}

TEST(Properties, EscapeForms) {
    // The flag is true for keys, where every space must be escaped because a bare one would end
    // the key. In a value only a leading space needs it, as the parser would otherwise skip it.
    EXPECT_EQ(PropertiesCodec::escape("k y", true), "k\\ y");
    EXPECT_EQ(PropertiesCodec::escape(" v w", false), "\\ v w");
    EXPECT_EQ(PropertiesCodec::escape("=:#!\\", false), "\\=\\:\\#\\!\\\\");
    EXPECT_EQ(PropertiesCodec::escape("\t\n\r\f\x01\x7F", false), "\\t\\n\\r\\f\\u0001\\u007F");
    // Characters above U+FFFF are written as two escapes. For U+1F600 the offset is 0xF600: its
    // upper ten bits, 0x3D, give D83D, and its lower ten, 0x200, give DE00.
    EXPECT_EQ(PropertiesCodec::escape("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true),
              "\\u00E9\\u20AC\\uD83D\\uDE00");
    // Broken UTF-8 is written as the replacement character.
    EXPECT_EQ(PropertiesCodec::escape("a\xFF", false), "a\\uFFFD");
}

TEST(Properties, FormatWritesDateLineThenEntries) {
    // The date line follows the date module's default zone.
    norvane::testsupport::LocaleZone zone("UTC");
    const Entries e{{"k y", " v"}, {"b", "2"}};
    // 2024-03-05T14:03:09.500Z, a Tuesday.
    EXPECT_EQ(PropertiesCodec::format(e, std::nullopt, 1709647389500LL),
              "#Tue Mar 05 14:03:09 UTC 2024\nk\\ y=\\ v\nb=2\n");
    // Each comment line gets a # unless it already starts with one, and \r\n counts as a single
    // break. The euro sign is escaped, but U+00E9 fits Latin-1 and is written as one raw byte. The
    // date line follows the comment.
    EXPECT_EQ(
        PropertiesCodec::format({}, std::string("one\ntwo\r\n#three \xE2\x82\xAC \xC3\xA9"), 0),
        "#one\n#two\n#three \\u20AC \xE9\n#Thu Jan 01 00:00:00 UTC 1970\n");
    // Stays in force until the end of the test, so the earlier checks see the default separator.
    SystemProperties::Override nl("line.separator", "\r\n");
    EXPECT_EQ(PropertiesCodec::format({{"a", "1"}}, std::nullopt, 0),
              "#Thu Jan 01 00:00:00 UTC 1970\r\na=1\r\n");
}

TEST(Properties, RoundTripOfEveryForm) {
    // The entries hold what would be lost or misread without escaping: separators in keys, leading
    // comment signs, blanks at the edges, control characters, an empty key and a key made only of
    // spaces.
    const Entries e{
        {"plain", "value"},
        {"with space", "  leading and trailing  "},
        {"seps=:", "=:#!\\"},
        {"#notcomment", "!x"},
        {"!bang", "#"},
        {"ctl", std::string("\t\n\r\f\x01\x1F\x7F", 7)},
        {"latin1 \xC3\xA9", "\xC3\xBF\xC2\xA0"},
        {"bmp", "\xE2\x82\xAC\xE4\xB8\xAD"},
        {"astral \xF0\x9F\x98\x80", "\xF0\x90\x8D\x88"},
        {"", "empty key"},
        {"empty value", ""},
        {"  ", " "},
    };
    for (const char* nl : {"\n", "\r\n", "\r"}) {
        SystemProperties::Override o("line.separator", std::string(nl));
        const std::string bytes =
            PropertiesCodec::format(e, std::string("a comment"), 1709647389500LL);
        // The comment and date lines must vanish on reading for the entries to match. The
        // separator is printed as a number because the character itself is invisible.
        EXPECT_EQ(PropertiesCodec::parse(bytes), e) << "line separator " << int(nl[0]);
    }
}

class PropertiesFile : public ::testing::Test {
protected:
    std::string path(const char* name) const { return (dir_ / name).string(); }
    // Binary mode keeps \r\n as given, and the temporary stream closes at the end of the
    // statement, so the file is complete before it is read.
    void write(const char* name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    // Must be declared before dir_, which is initialised from it.
    const norvane::testsupport::TempDir tmp_;
    const std::filesystem::path dir_ = tmp_.path();
};

TEST_F(PropertiesFile, SaveThenLoad) {
    const Entries e{{"dest", "4471234"}, {"content", "Disk full on \xE2\x82\xAC server"}};
    PropertiesCodec::saveFile(path("p.properties"), e);
    EXPECT_EQ(PropertiesCodec::loadFile(path("p.properties")), e);
    // Replacing keeps no temporary file behind.
    PropertiesCodec::saveFile(path("p.properties"), {{"a", "b"}});
    EXPECT_EQ(PropertiesCodec::loadFile(path("p.properties")), (Entries{{"a", "b"}}));
    // The only entry left in the directory is the saved file itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(PropertiesFile, ClientConfigurationFile) {
    // Mixes all three separators with \r\n line ends. The blank before the backslash belongs to
    // the value while those opening the next line are dropped, which gives "Server down".
    write("config.txt",
          "# Norvane client configuration\r\n"
          "division = Operations\r\n"
          "category: alert\r\n"
          "dest 4471111111\r\n"
          "content=Server \\\r\n"
          "         down\r\n"
          "serveraddr=\r\n");
    EXPECT_EQ(PropertiesCodec::loadFile(path("config.txt")), (Entries{{"division", "Operations"},
                                                                      {"category", "alert"},
                                                                      {"dest", "4471111111"},
                                                                      {"content", "Server down"},
                                                                      {"serveraddr", ""}}));
}

TEST_F(PropertiesFile, MonitorSettingsFile) {
    // Four backslashes in the source are two in the file and one after parsing, so the path comes
    // back with single ones.
    write("settings.conf",
          "smtphost=127.0.0.1\n"
          "toaddress=ops@example.com\n"
          "restartcommand=/usr/bin/systemctl restart app\n"
          "statusfile=C:\\\\veskmonitor\\\\status.txt\n");
    const Entries got = PropertiesCodec::loadFile(path("settings.conf"));
    EXPECT_EQ(PropertiesCodec::get(got, "restartcommand"), "/usr/bin/systemctl restart app");
    EXPECT_EQ(PropertiesCodec::get(got, "statusfile"), "C:\\veskmonitor\\status.txt");
    // A missing key gives an empty optional, which sets it apart from a key stored with an empty
    // value.
    EXPECT_FALSE(PropertiesCodec::get(got, "missing").has_value());
}

TEST_F(PropertiesFile, OpenAndWriteFailures) {
    EXPECT_THROW(PropertiesCodec::loadFile(path("missing")), FileNotFoundError);
    // A directory is refused with the same error type as a missing file.
    EXPECT_THROW(PropertiesCodec::loadFile(dir_.string()), FileNotFoundError);
    try {
        PropertiesCodec::loadFile(path("missing"));
    } catch (const FileIOError& e) {
        EXPECT_EQ(std::string(e.what()), path("missing") + " (No such file or directory)");
    }
    // Saving doesn't create the missing parent directory.
    EXPECT_THROW(PropertiesCodec::saveFile(path("nodir/p.properties"), {{"a", "b"}}),
                 FileNotFoundError);
    write("bad.properties", "a=\\u00\n");
    EXPECT_THROW(PropertiesCodec::loadFile(path("bad.properties")), PropertiesFormatError);
}

TEST(Properties, PutReplacesInPlace) {
    Entries e{{"a", "1"}, {"b", "2"}};
    // An existing key keeps its position and changes only its value; a new key goes to the end.
    PropertiesCodec::put(e, "a", "3");
    PropertiesCodec::put(e, "c", "4");
    EXPECT_EQ(e, (Entries{{"a", "3"}, {"b", "2"}, {"c", "4"}}));
}

}  // namespace
