/*
 * Checks the file, path, stream and monitor helpers against real files and against simulated
 * surroundings. Scoped overrides of system properties and environment variables let one run cover
 * both Windows and Linux path rules, different encodings and a missing home directory. Tests that
 * touch the disk share a fixture that gives each of them its own temporary directory. Replacing a
 * file's content gets the closest look: link chains, flush order, leftover temporary files and
 * directories without write permission, with a replaced fsync and forked child processes to
 * observe or provoke each case.
 */
#include "commons/PropertiesCodec.h"
#include "commons/qorvelComn_Files.h"
#include "support/TempDir.h"

#include "commons/ByRefString.h"
#include "commons/SystemProperties.h"
#include "commons/qorvelError.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qc = qorvel::commons::qorvelComn;
namespace fs = std::filesystem;
using qorvel::commons::ByRefString;
using qorvel::commons::FileIOError;
using qorvel::commons::FileNotFoundError;
using qorvel::commons::SystemProperties;

// Every fsync of this program passes here first (the definition takes the place of the C
// library's), so that a test can see what a save flushes and when.
std::function<void(int fd)> gOnFsync;

// The hook runs before the flush and so sees the disk as it stands when the flush is asked for.
// The real work goes through the raw system call, because calling fsync by name would come
// straight back here.
extern "C" int fsync(int fd) {
    if (gOnFsync)
        gOnFsync(fd);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

// Sets an environment variable for one scope, or removes it when the value is null, and puts the
// earlier state back at the end. The name is kept as a pointer, so it must outlive the object; the
// tests pass literals.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value is copied at once, since the pointer from getenv may not stay valid after
        // setenv.
        const char* old = std::getenv(name);
        if (old)
            saved_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A variable that was absent is removed again, not set to an empty string, as the two are
    // different states.
    ~EnvVar() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(Files, IsOSWindows) {
    EXPECT_FALSE(qc::isOS_MSWindows());
    struct C {
        std::optional<std::string> os;
        bool want;
    };
    // The test is a case-sensitive prefix match: "Windows" alone is enough, while "windows 10" and
    // "MyWindows" fail. An absent property counts as not Windows.
    const C cases[] = {{"Windows 10", true}, {"Windows", true}, {"windows 10", false},
                       {"MyWindows", false}, {"", false},       {std::nullopt, false}};
    for (const C& c : cases) {
        SystemProperties::Override o("os.name", c.os);
        EXPECT_EQ(qc::isOS_MSWindows(), c.want) << c.os.value_or("<absent>");
    }
}

TEST(Files, UserHomeDirectory) {
    {
        // A property that is not empty wins over USERPROFILE, and its trailing slash is kept.
        SystemProperties::Override home("user.home", "/home/op/");
        EnvVar profile("USERPROFILE", "C:\\Users\\op");
        EXPECT_EQ(qc::getUserHomeDirectory(), "/home/op/");  // returned unchanged
    }
    {
        // An empty property counts as missing, so the environment variable is used.
        SystemProperties::Override home("user.home", "");
        EnvVar profile("USERPROFILE", "C:\\Users\\op");
        EXPECT_EQ(qc::getUserHomeDirectory(), "C:\\Users\\op");
    }
    // Absent and empty must end in the same error. The cast gives both list elements one type,
    // without which the list could not be deduced.
    for (const char* profileValue : {static_cast<const char*>(nullptr), ""}) {
        SystemProperties::Override home("user.home", std::nullopt);
        EnvVar profile("USERPROFILE", profileValue);
        try {
            qc::getUserHomeDirectory();
            ADD_FAILURE() << "no error";
        } catch (const qorvel::commons::qorvelError& e) {
            EXPECT_STREQ(e.what(),
                         "Unable to obtain home directory on this operating system. You will have "
                         "to specify "
                         "explicit paths to the configuration and signup files.");
        }
    }
}

// One path with the system whose rules apply to it. An absent parent means that the path has none,
// which differs from a parent that is a root such as "/" or "C:\".
struct PathCase {
    const char* os;
    const char* path;
    const char* name;
    std::optional<std::string> parent;
};

TEST(Files, NamesAndParents) {
    // Under Windows both separators are accepted, repeats collapse and the result uses
    // backslashes: "C:/dir//file.txt" gives "C:\dir". "C:file.txt" has the parent "C:" without a
    // backslash, since it is relative to that drive. Under Linux a backslash is an ordinary
    // character, so "C:\dir\file.txt" is one long name without a parent.
    const PathCase cases[] = {
        {"Windows 10", "C:\\dir\\file.txt", "file.txt", "C:\\dir"},
        {"Windows 10", "C:/dir//file.txt", "file.txt", "C:\\dir"},
        {"Windows 10", "C:file.txt", "file.txt", "C:"},
        {"Windows 10", "C:\\a\\b.txt", "b.txt", "C:\\a"},
        {"Windows 10", "C:\\b.txt", "b.txt", "C:\\"},
        {"Windows 10", "C:\\", "", std::nullopt},
        {"Windows 10", "\\\\server\\share\\f.txt", "f.txt", "\\\\server\\share"},
        {"Windows 10", "//server//share/", "share", "\\\\server"},
        {"Windows 10", "\\top.txt", "top.txt", "\\"},
        {"Windows 10", "dir\\sub\\", "sub", "dir"},
        {"Windows 10", "file.txt", "file.txt", std::nullopt},
        {"Linux", "/dir/file.txt", "file.txt", "/dir"},
        {"Linux", "/dir//sub///file.txt", "file.txt", "/dir/sub"},
        {"Linux", "/file.txt", "file.txt", "/"},
        {"Linux", "/", "", std::nullopt},
        {"Linux", "dir/sub/", "sub", "dir"},
        {"Linux", "C:\\dir\\file.txt", "C:\\dir\\file.txt", std::nullopt},
        {"Linux", "file.txt", "file.txt", std::nullopt},
    };
    for (const PathCase& c : cases) {
        SystemProperties::Override o("os.name", std::string(c.os));
        EXPECT_EQ(qc::getOnlyFilenameWithExtension(c.path), c.name) << c.os << " " << c.path;
        // The overload taking a path returns an empty optional when there is no parent; the one
        // taking a string returns an empty string for the same case.
        auto parent = qc::getOnlyPathFromFilenameWithPath(fs::path(c.path), false);
        EXPECT_EQ(parent ? std::optional<std::string>(parent->string()) : std::nullopt, c.parent)
            << c.os << " " << c.path;
        EXPECT_EQ(qc::getOnlyPathFromFilenameWithPath(std::string(c.path), false),
                  c.parent.value_or(""));
    }
}

TEST(Files, AbsoluteParents) {
    {
        // Relative names are resolved against this property, not against the directory the process
        // really runs in.
        SystemProperties::Override dir("user.dir", "/work/run");
        EXPECT_EQ(qc::getOnlyPathFromFilenameWithPath(fs::path("file.txt"), true),
                  fs::path("/work/run"));
        EXPECT_EQ(qc::getOnlyPathFromFilenameWithPath("sub/id.db", true), "/work/run/sub");
        EXPECT_EQ(qc::getOnlyPathFromFilenameWithPath("/etc/x", true), "/etc");
    }
    {
        SystemProperties::Override os("os.name", "Windows 10");
        SystemProperties::Override dir("user.dir", "C:\\Users\\op");
        EXPECT_EQ(qc::getOnlyPathFromFilenameWithPath("file.txt", true), "C:\\Users\\op");
        // A path with a leading backslash but no drive takes the drive from the working directory.
        EXPECT_EQ(qc::getOnlyPathFromFilenameWithPath("\\x\\f.txt", true), "C:\\x");
        // A drive without a backslash means that drive's current directory. For C it is known from
        // user.dir; for D in the next check nothing is known, so the root of D is used.
        EXPECT_EQ(qc::getOnlyPathFromFilenameWithPath("C:f.txt", true), "C:\\Users\\op");
        EXPECT_EQ(qc::getOnlyPathFromFilenameWithPath("D:f.txt", true), "D:\\");
        EXPECT_EQ(qc::getOnlyPathFromFilenameWithPath("D:\\a\\f.txt", true), "D:\\a");
    }
    // The real working directory by default.
    EXPECT_EQ(qc::getOnlyPathFromFilenameWithPath(fs::path("file.txt"), true), fs::current_path());
}

TEST(Files, SplitAndStrip) {
    struct C {
        const char* in;
        const char* base;
        const char* ext;
    };
    // The split is at the last dot of the whole string, with no regard for separators:
    // "dir.d/file" comes apart inside the directory name. A leading dot counts too, so ".profile"
    // has an empty base.
    const C cases[] = {{"archive.tar.gz", "archive.tar", "gz"},
                       {"name.", "name", ""},
                       {"noext", "noext", ""},
                       {"dir.d/file", "dir", "d/file"},
                       {".profile", "", "profile"}};
    for (const C& c : cases) {
        ByRefString ext;
        // The old value must be overwritten even when the name has no extension, or the caller
        // would take it for the result.
        ext.value = "stale";
        EXPECT_EQ(qc::splitFilenameAndExtension(c.in, &ext), c.base);
        EXPECT_EQ(ext.value, c.ext);
        EXPECT_EQ(qc::splitFilenameAndExtension(c.in, nullptr), c.base);
    }
    EXPECT_EQ(qc::stripPathAndExtension("/x/y/report.final.pdf"), "report.final");
    EXPECT_EQ(qc::stripPathAndExtension("/x/.profile"), "");
    // The path is dropped before the split, so the dot in the directory name does no harm here,
    // unlike in the table above.
    EXPECT_EQ(qc::stripPathAndExtension("/x.d/file"), "file");
}

// Gives each test a directory of its own, with helpers that take names relative to it. The order
// of the two members matters: dir_ is initialised from tmp_, which must be declared first.
class FilesOnDisk : public ::testing::Test {
protected:
    std::string p(const std::string& rel) const { return (dir_ / rel).string(); }
    // Binary mode on both sides keeps line ends and invalid bytes exactly as the test wrote them.
    void write(const std::string& rel, const std::string& bytes) const {
        std::ofstream(p(rel), std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::string read(const std::string& rel) const {
        std::ifstream f(p(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    const norvane::testsupport::TempDir tmp_;
    const fs::path dir_ = tmp_.path();
};

TEST_F(FilesOnDisk, CreateDirectories) {
    // This call answers whether the directory is there afterwards, so an existing one gives true.
    // The next call answers whether it created something, so the same directory gives false.
    EXPECT_TRUE(qc::createDirectoryIfRequired(dir_));
    EXPECT_FALSE(qc::createDirectoryAndParentDirs(dir_));
    write("plain", "x");
    // A plain file in the way, as the target or as one of its parents, gives false and no
    // exception.
    EXPECT_FALSE(qc::createDirectoryIfRequired(p("plain")));
    EXPECT_FALSE(qc::createDirectoryIfRequired(p("plain/sub")));
    fs::create_directory(p("a"));
    EXPECT_TRUE(qc::createDirectoryIfRequired(p("a/b/c")));
    EXPECT_TRUE(qc::doesDirectoryExistAndIsADir(p("a/b/c")));
    EXPECT_FALSE(qc::doesDirectoryExistAndIsADir(p("plain")));
    EXPECT_FALSE(qc::doesDirectoryExistAndIsADir(p("none")));
    EXPECT_FALSE(qc::createDirectoryIfRequired(fs::path()));
}

TEST_F(FilesOnDisk, SecretDirectoriesAreOwnerOnly) {
    // With no umask the modes on disk are exactly those the code asked for. The umask belongs to
    // the whole process, so it is put back before any check can leave the test.
    const mode_t old = ::umask(0);  // a lax umask must not widen them
    EXPECT_TRUE(qc::createDirectoryIfRequired(p("home/.config/norvane/orbclient"), true));
    ::umask(old);
    // Each level was missing before the call, so the parents made on the way must be closed to
    // others as well, not just the last directory.
    for (const char* d :
         {"home", "home/.config", "home/.config/norvane", "home/.config/norvane/orbclient"}) {
        struct stat st {};
        ASSERT_EQ(::stat(p(d).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
    }
}

TEST_F(FilesOnDisk, LoadFileIntoArray) {
    // A missing file gives an empty result without an error, the same as an empty file at the end
    // of this test.
    EXPECT_TRUE(qc::loadFileIntoArray(p("missing")).empty());
    write("ascii", "0123456789");
    EXPECT_EQ(qc::loadFileIntoArray(p("ascii")), U"0123456789");
    // Ten bytes holding one two-byte character: nine characters, not an error.
    write("utf8",
          "abcd\xC3\xA9"
          "efgh");
    // The literal is split after the second byte because "ef" would otherwise be read as more
    // digits of the hex escape.
    EXPECT_EQ(qc::loadFileIntoArray(p("utf8")), U"abcd\u00E9efgh");
    write("bad",
          "a\xFF"
          "b");
    // A byte that is not valid UTF-8 becomes one replacement character, and reading goes on after
    // it.
    EXPECT_EQ(qc::loadFileIntoArray(p("bad")), U"a\uFFFDb");
    {
        // The same ten bytes now give ten characters, because ISO-8859-1 maps each byte to one
        // character.
        SystemProperties::Override enc("file.encoding", "ISO-8859-1");
        EXPECT_EQ(qc::loadFileIntoArray(p("utf8")), U"abcd\u00C3\u00A9efgh");
    }
    write("empty", "");
    EXPECT_TRUE(qc::loadFileIntoArray(p("empty")).empty());
}

TEST_F(FilesOnDisk, SaveStringToFile) {
    // The flag asks for appending; the first call also shows that appending to a missing file
    // creates it.
    qc::saveStringToFile(p("t"), true, "ab");
    qc::saveStringToFile(p("t"), true, "cd");
    EXPECT_EQ(read("t"), "abcd");
    qc::saveStringToFile(p("t"), false, "ef");
    EXPECT_EQ(read("t"), "ef");
    {
        SystemProperties::Override enc("file.encoding", "ISO-8859-1");
        qc::saveStringToFile(p("l"), false, "\xC3\xA9\xE2\x82\xAC");
        // The accented letter fits into one byte, and the euro sign, which ISO-8859-1 lacks, is
        // written as a question mark.
        EXPECT_EQ(read("l"), "\xE9?");
    }
    EXPECT_THROW(qc::saveStringToFile(p("nodir/t"), false, "x"), FileNotFoundError);

    ByRefString holder;
    // The safe variant turns the exception into false and puts its text into the holder. The
    // holder may be null, and then the text is dropped.
    EXPECT_FALSE(qc::saveStringToFile_Safe(p("nodir/t"), false, "x", &holder));
    EXPECT_EQ(holder.value, p("nodir/t") + " (No such file or directory)");
    EXPECT_FALSE(qc::saveStringToFile_Safe(p("nodir/t"), false, "x", nullptr));
    ByRefString untouched;
    untouched.value = "keep";
    EXPECT_TRUE(qc::saveStringToFile_Safe(p("ok"), false, "x", &untouched));
    // Success leaves the holder alone, so a caller has to go by the returned flag and not by the
    // text.
    EXPECT_EQ(untouched.value, "keep");
}

TEST_F(FilesOnDisk, PropertiesFiles) {
    const qorvel::commons::PropertiesCodec::Entries e{{"k y", " v"}, {"b", "2"}};
    qc::savePropertiesToFile(e, p("s.properties"));
    const std::string bytes = read("s.properties");
    ASSERT_EQ(bytes[0], '#');
    // The first line is a comment whose content is not fixed here, so the comparison starts after
    // it. The space in the key and the leading space of the value are escaped, since a reader
    // would otherwise end the key there or skip the space.
    EXPECT_EQ(bytes.substr(bytes.find('\n') + 1), "k\\ y=\\ v\nb=2\n");
    EXPECT_EQ(qc::loadPropertiesFromFile(p("s.properties")), e);
    EXPECT_THROW(qc::loadPropertiesFromFile(p("missing")), FileNotFoundError);
}

TEST_F(FilesOnDisk, ReadLinesOfFile) {
    write("lines", "a\r\nb\rc\n\nd");
    std::vector<std::string> got;
    qc::readLinesOfFile(p("lines"), [&](std::string_view l) { got.emplace_back(l); });
    // CR LF counts as one line end, while a lone CR or LF also ends a line. The blank line is
    // delivered, and so is the last line, which has no line end.
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "", "d"}));
    EXPECT_THROW(qc::readLinesOfFile(p("missing"), [](std::string_view) {}), FileNotFoundError);
    // A directory and an empty name raise the same error as a missing file.
    EXPECT_THROW(qc::readLinesOfFile(dir_.string(), [](std::string_view) {}), FileNotFoundError);
    EXPECT_THROW(qc::readLinesOfFile("", [](std::string_view) {}), FileNotFoundError);
}

TEST_F(FilesOnDisk, ReadLinesOfRegularFile) {
    write("lines", "a\r\nb\rc\n\nd");
    std::vector<std::string> got;
    qc::readLinesOfRegularFile(p("lines"), 100, [&](std::string_view l) { got.emplace_back(l); });
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "", "d"}));
    got.clear();
    // The file has 9 bytes, one more than the limit of 8. The empty list afterwards shows that no
    // line is handed out before the refusal.
    EXPECT_THROW(
        qc::readLinesOfRegularFile(p("lines"), 8, [&](std::string_view l) { got.emplace_back(l); }),
        qorvel::commons::FileTooLargeError);
    EXPECT_TRUE(got.empty());
    // This device never ends, so it has to be refused by its type rather than read up to the
    // limit.
    EXPECT_THROW(qc::readLinesOfRegularFile("/dev/zero", 100, [](std::string_view) {}),
                 qorvel::commons::NotARegularFileError);
}

// Runs f in a child process without the rights of root (when the tests run as root, which
// ignores file modes), so a directory's mode applies; f's result is the child's exit status.
int exitStatusWithoutRoot(const std::function<int()>& f) {
    // The group is given up before the user, since a process that is no longer root may not change
    // its group. Status 100 means that dropping the rights failed. The child leaves with _exit, so
    // it runs no clean-up of the test program, and a failed expectation inside f would not reach
    // the parent: f must return its verdict.
    const pid_t child = ::fork();
    if (child == 0) {
        // nobody
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        ::_exit(f());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which no real exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FilesOnDisk, ReplaceFileContentFollowsLinksAndKeepsThem) {
    fs::create_directory(p("real"));
    write("real/target", "old");
    // This target is relative and so is resolved from the directory of the link, while the second
    // link holds a full path. Together they make two hops, one of each kind.
    fs::create_symlink("real/target", p("link"));
    fs::create_symlink(p("link"), p("link2"));
    qc::replaceFileContent(p("link2"), "new");
    EXPECT_TRUE(fs::is_symlink(p("link")));
    EXPECT_TRUE(fs::is_symlink(p("link2")));
    EXPECT_EQ(read("real/target"), "new");
    // The temporary file went beside the target, and was renamed away.
    EXPECT_EQ(std::distance(fs::directory_iterator(p("real")), {}), 1);
    // The directory, the two links and nothing else: no temporary file was left beside the links.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 3);
    // A link to nothing yet: the target is created.
    fs::create_symlink("real/fresh", p("dangling"));
    qc::replaceFileContent(p("dangling"), "made");
    EXPECT_EQ(read("real/fresh"), "made");
}

// Links the kernel would not resolve (a loop, or more hops than it follows) are refused as
// opening them is: nothing is written, and every link stays a link.
TEST_F(FilesOnDisk, ReplaceFileContentRefusesLinksTheKernelWouldNotFollow) {
    // A chain of `hops` links from "<name>0" to a real file holding "old".
    const auto chain = [&](const std::string& name, int hops) {
        // With 2 hops, "n0" points to "n1" and "n1" to "n-end": the last link is the one that
        // leads to the real file.
        write(name + "-end", "old");
        for (int i = 0; i < hops; ++i)
            fs::create_symlink(i + 1 < hops ? name + std::to_string(i + 1) : name + "-end",
                               p(name + std::to_string(i)));
    };
    const struct {
        const char* what;
        // Run inside the loop and not while the table is built, so each case starts in an empty
        // directory.
        std::function<void()> make;
        std::string start;
        std::string end;  // the real file at the end of the chain, if any
    } cases[] = {
        {"a loop of two",
         [&] {
             fs::create_symlink("b", p("a"));
             fs::create_symlink("a", p("b"));
         },
         "a", ""},
        {"a link to itself", [&] { fs::create_symlink("self", p("self")); }, "self", ""},
        {"one hop more than the kernel follows", [&] { chain("long", 41); }, "long0", "long-end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        // The names are noted before the call, so that a leftover temporary file shows up as a
        // difference.
        std::set<std::string> before;
        for (const auto& e : fs::directory_iterator(dir_))
            before.insert(e.path().filename().string());
        try {
            qc::replaceFileContent(p(c.start), "new");
            ADD_FAILURE() << "no error";
        } catch (const FileNotFoundError& e) {
            // The error names the path the caller gave, not the link at which the search gave up.
            EXPECT_EQ(std::string(e.what()), p(c.start) + " (Too many levels of symbolic links)");
        }
        std::set<std::string> after;
        for (const auto& e : fs::directory_iterator(dir_)) {
            after.insert(e.path().filename().string());
            // Every entry but the real file must still be a link; a rename over one of them would
            // have turned it into a plain file.
            if (e.path().filename().string() != c.end) {
                EXPECT_TRUE(fs::is_symlink(e.path())) << e.path();
            }
        }
        EXPECT_EQ(after, before);
        if (!c.end.empty()) {
            EXPECT_EQ(read(c.end), "old");
        }
        // Removing a link does not touch its target, so the order in which the names are deleted
        // does not matter.
        for (const auto& e : before)
            fs::remove(p(e));
    }
    // As many hops as the kernel follows still reach the real file.
    chain("edge", 40);
    qc::replaceFileContent(p("edge0"), "new");
    EXPECT_EQ(read("edge-end"), "new");
    // The last link of the chain is the one a rename in the wrong place would replace.
    EXPECT_TRUE(fs::is_symlink(p("edge39")));
}

// The new content is flushed before the rename, and the directory after it, so that a crash
// leaves the new name pointing at the new bytes.
TEST_F(FilesOnDisk, ReplaceFileContentFlushesTheDirectoryAfterTheRename) {
    fs::create_directory(p("d"));
    write("d/f", "old");
    struct Flush {
        std::string path;
        std::string contentAtThatTime;
    };
    std::vector<Flush> flushes;
    // Maps the descriptor back to a path through /proc and reads the target at that moment. Old
    // content means that the rename has not happened yet. The error code form keeps a failed
    // lookup from throwing inside fsync.
    gOnFsync = [&](int fd) {
        std::error_code ec;
        const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        flushes.push_back({path.string(), read("d/f")});
    };
    qc::replaceFileContent(p("d/f"), "new");
    // The hook refers to local variables of this test, so it must be gone before they are.
    gOnFsync = nullptr;
    ASSERT_EQ(flushes.size(), 2u);
    // The links under /proc show resolved paths, so the expected directory is made canonical too.
    // The first flush has to be the temporary file beside the target, with the old content still
    // in place.
    EXPECT_EQ(flushes[0].path.rfind(fs::canonical(p("d")).string() + "/f.tmp", 0), 0u)
        << flushes[0].path;
    EXPECT_EQ(flushes[0].contentAtThatTime, "old");
    // The second flush is the directory itself, and by then the name already leads to the new
    // bytes.
    EXPECT_EQ(flushes[1].path, fs::canonical(p("d")).string());
    EXPECT_EQ(flushes[1].contentAtThatTime, "new");
}

TEST_F(FilesOnDisk, ReplaceFileContentRemovesTemporariesOfEndedProcesses) {
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    // The child has been waited for, so its number no longer belongs to a process. Without the
    // wait it would remain as a zombie, which still counts as existing.
    const std::string dead = std::to_string(ended);
    // The parent of the test program is a process that is still running and is not this one.
    const std::string live = std::to_string(::getppid());
    for (const std::string& name : {"f.tmp" + dead, "f.tmp" + dead + "_7", "f.tmp" + live + "_1",
                                    std::string("f.tmpx"), "g.tmp" + dead, "f.tmp" + dead + "_x"})
        write(name, "left");
    qc::replaceFileContent(p("f"), "saved");
    EXPECT_EQ(read("f"), "saved");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
        names.insert(e.path().filename().string());
    // Only the two names with the dead process's number are gone: "f.tmp" with the number alone,
    // and with "_7" after it. What stays belongs to a live process, has no number, belongs to
    // another target or ends in something other than digits.
    EXPECT_EQ(names, (std::set<std::string>{"f", "f.tmp" + live + "_1", "f.tmpx", "g.tmp" + dead,
                                            "f.tmp" + dead + "_x"}));
}

TEST_F(FilesOnDisk, ReplaceFileContentInAReadOnlyDirectory) {
    // Reachable by the unprivileged child.
    ::chmod(dir_.c_str(), 0755);
    fs::create_directory(p("ro"));
    // At 20 bytes this is longer than the new content, so a write in place that did not shorten
    // the file would leave a tail behind.
    write("ro/writable", "a longer old content");
    write("ro/readonly", "old");
    ::chmod(p("ro/writable").c_str(), 0666);
    ::chmod(p("ro/readonly").c_str(), 0444);
    ::chmod(p("ro").c_str(), 0555);
    // In place, shortened to the new length.
    EXPECT_EQ(exitStatusWithoutRoot([&] {
                  // The directory refuses a temporary file, but the file itself may be written, so
                  // the content goes straight into it.
                  try {
                      qc::replaceFileContent(p("ro/writable"), "new");
                      return 0;
                  } catch (const FileIOError&) {
                      return 1;
                  }
              }),
              0);
    EXPECT_EQ(read("ro/writable"), "new");
    // Neither way works: the error names the temporary file that could not be made.
    EXPECT_EQ(exitStatusWithoutRoot([&] {
                  try {
                      qc::replaceFileContent(p("ro/readonly"), "new");
                      return 1;
                  } catch (const FileNotFoundError& e) {
                      // Built inside the child, so the process number in the expected name is the
                      // child's own. The statuses keep the outcomes apart: 0 for the right error,
                      // 1 for no error and 2 for a wrong text.
                      const std::string prefix =
                          p("ro/readonly") + ".tmp" + std::to_string(::getpid()) + "_";
                      return std::string(e.what()).rfind(prefix, 0) == 0 &&
                                     std::string(e.what()).find("(Permission denied)") !=
                                         std::string::npos
                                 ? 0
                                 : 2;
                  }
              }),
              0);
    EXPECT_EQ(read("ro/readonly"), "old");
    ::chmod(p("ro").c_str(), 0755);
    // A missing directory: again the temporary file is named.
    try {
        // Runs in this process, so the expected name carries the parent's number.
        qc::replaceFileContent(p("nodir/f"), "x");
        ADD_FAILURE() << "no error";
    } catch (const FileNotFoundError& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind(p("nodir/f") + ".tmp" + std::to_string(::getpid()), 0), 0u)
            << e.what();
    }
}

TEST(Files, ReadStringFromInputstream) {
    std::istringstream in(std::string("A\xE9", 2));
    // Bytes are taken as ISO-8859-1 and returned as UTF-8, so E9 becomes C3 A9.
    EXPECT_EQ(qc::readStringFromInputstream(in), "A\xC3\xA9");
    // A position of 0 also shows that the end-of-file state was cleared, since tellg gives -1 on a
    // failed stream.
    EXPECT_EQ(in.tellg(), 0);  // rewound
    EXPECT_EQ(qc::readStringFromInputstream(in), "A\xC3\xA9");
}

TEST(Files, ReadStringFromStreamThatCannotSeek) {
    // A buffer without seeking, as standard input from a pipe.
    struct NoSeek : std::streambuf {
        // The pointers lead into the object's own string, which is therefore moved into place
        // before setg runs.
        explicit NoSeek(std::string s) : data(std::move(s)) {
            setg(data.data(), data.data(), data.data() + data.size());
        }
        std::string data;
    } buf(std::string(2500, 'x') + "\xFF");
    std::istream in(&buf);
    // The rewind cannot work here, and that must not cost the text that was read.
    EXPECT_EQ(qc::readStringFromInputstream(in), std::string(2500, 'x') + "\xC3\xBF");
}

TEST(Files, ReadFailureIsReported) {
    struct Failing : std::streambuf {
        // The read functions of an istream catch such an exception and set the bad bit, so the
        // helper has to tell a broken stream from the end of the data.
        int underflow() override { throw std::runtime_error("device gone"); }
    } buf;
    std::istream in(&buf);
    EXPECT_THROW(qc::readStringFromInputstream(in), FileIOError);
}

TEST(Files, MonitorWaitAndNotify) {
    qc::Monitor m;
    EXPECT_THROW(qc::doWait(m, -1), std::invalid_argument);
    // True stands for a time-out as well as for a notification; the false seen below comes from a
    // stop request.
    EXPECT_TRUE(qc::doWait(m, 5));  // time-out
    qc::doNotify(m);                // nobody waits: lost, as with a monitor

    std::atomic<bool> done{false};
    std::thread waiter([&] {
        EXPECT_TRUE(qc::doWait(m, 0));
        done = true;
    });
    // A notification sent before the other thread waits is lost, so it is repeated until that
    // thread reports its return. A single one could leave the join hanging.
    while (!done) {
        qc::doNotify(m);
        std::this_thread::yield();
    }
    waiter.join();

    std::stop_source stop;
    std::thread interrupted([&] { EXPECT_FALSE(qc::doWait(m, 0, stop.get_token())); });
    // The request may come before or after the wait has begun, and either way the wait must end
    // with false.
    stop.request_stop();
    interrupted.join();
}

TEST(Files, GetNextSafe) {
    std::vector<int> v{1, 2};
    auto it = v.begin();
    // The iterator is taken by reference and moved on by each call; at the end the result is empty
    // and nothing is dereferenced.
    EXPECT_EQ(qc::getNextSafe(it, v.end()), 1);
    EXPECT_EQ(qc::getNextSafe(it, v.end()), 2);
    EXPECT_EQ(qc::getNextSafe(it, v.end()), std::nullopt);
}

}  // namespace
