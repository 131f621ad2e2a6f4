/*
 * Works on path text and files: it normalises paths by Windows or POSIX rules, creates
 * directories, reads files whole or by lines, saves text, and adds a wait and notify pair. The
 * path functions take their rules from os.name at each call and normalise first, because finding
 * the root prefix and the parent relies on normalised text. Line reading runs through
 * LineSplitter; byte loading runs through readWholeFile. replaceFileContent builds a temporary
 * file and renames it over the target, whereas saveStringToFile writes directly. Character
 * decoding and encoding follow file.encoding, which is also read at each call.
 */
#include "commons/qorvelComn_Files.h"

#include "commons/ByRefString.h"
#include "commons/SystemProperties.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelError.h"
#include "commons/qvReadFile.h"
#include "commons/qvWriteAll.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qorvel::commons::qorvelComn {

namespace {

std::string errnoText(int err) {
    return std::generic_category().message(err);
}

// Cuts bytes fed in pieces into lines ending at LF, CR or CR LF; a last line without an
// ending counts.
class LineSplitter {
public:
    using OnLine = std::function<void(std::string_view)>;
    // The state lasts between calls, so a line, or a CR LF pair, may be spread over two pieces.
    // The view handed to onLine points into line_ and is valid only during that call.
    void feed(std::string_view bytes, const OnLine& onLine) {
        for (const char c : bytes) {
            if (c == '\n' || c == '\r') {
                // A CR ends the line at once, and an LF right after it belongs to the same ending.
                // "a", CR, LF, "b" reports "a" at the CR and nothing at the LF. A second LF would
                // report an empty line, since afterCR_ is false again by then.
                if (!(c == '\n' && afterCR_))
                    onLine(line_);
                line_.clear();
                afterCR_ = c == '\r';
            } else {
                afterCR_ = false;
                line_.push_back(c);
            }
        }
    }
    // To be called once after the last piece. When the text ended with a line ending, line_ is
    // empty and no extra empty line is reported.
    void finish(const OnLine& onLine) {
        if (!line_.empty())
            onLine(line_);
    }

private:
    std::string line_;
    bool afterCR_ = false;
};

// ASCII letters only, whatever the locale, as drive letters need it.
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Handed to the helpers as a value, so that one call works by the same rules from start to end.
struct Rules {
    bool windows;
    char sep() const { return windows ? '\\' : '/'; }
    // Under Windows rules both slashes are accepted as input, while normalised text holds only the
    // backslash that sep() gives.
    bool isSep(char c) const { return windows ? (c == '\\' || c == '/') : c == '/'; }
};

Rules currentRules() {
    return Rules{isOS_MSWindows()};
}

// Turns each run of slashes into one backslash and drops a trailing one that is not part of a
// root. "C:/a//b/" becomes "C:\a\b", "/C:/" becomes "C:\" and "//host//x" becomes "\\host\x".
// Segments "." and ".." stay as they are.
std::string normalizeWindows(std::string_view p) {
    const Rules r{true};
    std::string out;
    out.reserve(p.size());
    size_t src = 0;
    while (src < p.size() && r.isSep(p[src]))
        ++src;
    if (p.size() - src >= 2 && isLetter(p[src]) && p[src + 1] == ':') {
        // Leading separators before a drive letter are dropped.
        out.push_back(p[src]);
        out.push_back(':');
        src += 2;
    } else {
        // There is no drive letter, so the skipped separators do count and the scan starts again
        // at the front.
        src = 0;
        if (p.size() >= 2 && r.isSep(p[0]) && r.isSep(p[1])) {
            // Network path: keep the first separator; the rest collapse into the second.
            src = 1;
            out.push_back('\\');
        }
    }
    while (src < p.size()) {
        const char c = p[src++];
        if (!r.isSep(c)) {
            out.push_back(c);
            continue;
        }
        while (src < p.size() && r.isSep(p[src]))
            ++src;
        if (src < p.size()) {
            out.push_back('\\');
            continue;
        }
        // A trailing separator stays only as part of a root.
        const size_t n = out.size();
        // The root cases in turn: a drive as in "C:\", the single separator "\", and a bare "\\",
        // whose first backslash was already written above.
        if ((n == 2 && out[1] == ':') || n == 0 || (n == 1 && out[0] == '\\'))
            out.push_back('\\');
    }
    return out;
}

std::string normalizePosix(std::string_view p) {
    std::string out;
    out.reserve(p.size());
    for (char c : p) {
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out.push_back(c);
    }
    // A lone "/" is the root and keeps its slash; "a//b/" becomes "a/b".
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// Length of the root prefix of a normalised path.
size_t prefixLength(const Rules& r, std::string_view p) {
    if (!r.windows)
        return (!p.empty() && p[0] == '/') ? 1 : 0;
    // Under Windows rules "\\host" gives 2, "\x" gives 1, "C:\x" gives 3, "C:x" gives 2 and a
    // relative name 0. A network path and "C:x" share the value 2, so absoluteWith tells them
    // apart by the first character.
    const char c0 = p.size() > 0 ? p[0] : '\0';
    const char c1 = p.size() > 1 ? p[1] : '\0';
    if (c0 == '\\')
        return c1 == '\\' ? 2 : 1;
    if (isLetter(c0) && c1 == ':')
        return (p.size() > 2 && p[2] == '\\') ? 3 : 2;
    return 0;
}

std::string normalizeWith(const Rules& r, std::string_view p) {
    return r.windows ? normalizeWindows(p) : normalizePosix(p);
}

// The working directory is the property user.dir, not what the system reports; it is empty when
// the property is not set.
std::string userDir() {
    auto d = SystemProperties::get("user.dir");
    return d ? *d : std::string();
}

// Works on the text alone: the file system is not asked, and links and ".." segments are not
// resolved.
std::string absoluteWith(const Rules& r, std::string_view path) {
    const std::string p = normalizeWith(r, path);
    const size_t pl = prefixLength(r, p);
    if (!r.windows) {
        if (pl == 1)
            return p;
        const std::string base = normalizePosix(userDir());
        if (p.empty())
            return base;
        // The root already ends with a separator: "/" and "x" give "/x", not "//x".
        return base == "/" ? base + p : base + "/" + p;
    }
    if (pl == 2 && p[0] == '\\')
        return p;  // network path
    if (pl == 3)
        return p;  // drive and separator
    const std::string base = normalizeWindows(userDir());
    if (pl == 1) {
        // "\x": the drive of the working directory.
        if (base.size() >= 2 && base[1] == ':')
            return base.substr(0, 2) + p;
        return p;
    }
    if (pl == 2) {
        // "C:x": relative to that drive's working directory when it is the current
        // one, else to its root.
        if (base.size() >= 2 && base[1] == ':' &&
            std::toupper(static_cast<unsigned char>(base[0])) ==
                std::toupper(static_cast<unsigned char>(p[0]))) {
            // With the working directory "C:\work", "c:x" becomes "C:\work\x". Normalising again
            // removes the doubled separator when base is a root such as "C:\", and the trailing
            // one when nothing follows the colon.
            return normalizeWindows(base + "\\" + p.substr(2));
        }
        // Another drive: "D:x" becomes "D:\x".
        return p.substr(0, 2) + "\\" + p.substr(2);
    }
    if (p.empty())
        return base;
    return normalizeWindows(base + "\\" + p);
}

// p must be normalised. "/a/b" gives "/a"; "/a" gives "/", because its only separator lies within
// the prefix; "/" and a bare "a" have no parent and give nullopt.
std::optional<std::string> parentWith(const Rules& r, const std::string& p) {
    const size_t pl = prefixLength(r, p);
    const size_t index = p.rfind(r.sep());
    if (index == std::string::npos || index < pl) {
        if (pl > 0 && p.size() > pl)
            return p.substr(0, pl);
        return std::nullopt;
    }
    return p.substr(0, index);
}

// With makeAbsolute a bare file name gets a parent too, namely the working directory.
std::optional<std::string> parentOf(std::string_view file, bool makeAbsolute) {
    const Rules r = currentRules();
    const std::string p = makeAbsolute ? absoluteWith(r, file) : normalizeWith(r, file);
    return parentWith(r, p);
}

// Only these exact spellings count, including their case. For the callers an unset property or
// another value means UTF-8.
bool isLatin1Encoding() {
    auto enc = SystemProperties::get("file.encoding");
    if (!enc)
        return false;
    return *enc == "ISO-8859-1" || *enc == "ISO8859_1" || *enc == "Latin-1" || *enc == "latin1";
}

// mkdir of every missing directory from the outermost down; true when dir was created here.
bool makeDirs(const std::filesystem::path& dir, bool secret) {
    const std::string s = dir.string();
    if (s.empty())
        return false;
    struct stat st {};
    // Whatever already exists under this name, even a plain file, gives false, since nothing is
    // created.
    if (::stat(s.c_str(), &st) == 0)
        return false;
    std::vector<std::string> missing;
    // Climbs until an existing ancestor is found and notes the missing directories innermost
    // first, so missing[0] is dir itself.
    std::filesystem::path cur = dir;
    while (!cur.empty()) {
        const std::string c = cur.string();
        if (::stat(c.c_str(), &st) == 0)
            break;
        missing.push_back(c);
        std::filesystem::path up = cur.parent_path();
        // The parent of a root is the root itself; without this check the climb would not end.
        if (up == cur)
            break;
        cur = up;
    }
    const mode_t mode = secret ? 0700 : 0777;
    // Goes backwards because mkdir needs the parent to exist. For a/b/c with only a present,
    // missing is {a/b/c, a/b}, so a/b is made first.
    for (size_t i = missing.size(); i-- > 0;) {
        // EEXIST is no failure here: another process may have made the directory since it was
        // found missing.
        if (::mkdir(missing[i].c_str(), mode) != 0 && errno != EEXIST)
            return false;
        // mkdir applies the umask to the mode and chmod does not, so dir ends up with exactly
        // 0700. New parents keep what mkdir gave them.
        if (secret && i == 0)
            ::chmod(missing[i].c_str(), 0700);
    }
    // Looks once more, because EEXIST may also have come from something that is no directory.
    return ::stat(s.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool isOS_MSWindows() {
    auto os = SystemProperties::get("os.name");
    return os && os->starts_with("Windows");
}

// An empty value counts as not set, both for the property and for the environment variable.
std::string getUserHomeDirectory() {
    auto home = SystemProperties::get("user.home");
    if (home && !home->empty())
        return *home;
    const char* profile = std::getenv("USERPROFILE");
    if (profile != nullptr && *profile != '\0')
        return profile;
    throw qorvelError(
        "Unable to obtain home directory on this operating system. You will have to specify "
        "explicit paths "
        "to the configuration and signup files.");
}

// Unlike createDirectoryAndParentDirs, this also returns true for a directory that was already
// there. Such a directory keeps its mode, even with secret; an existing plain file gives false.
bool createDirectoryIfRequired(const std::filesystem::path& dir, bool secret) {
    struct stat st {};
    const std::string s = dir.string();
    if (!s.empty() && ::stat(s.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    return createDirectoryAndParentDirs(dir, secret);
}

bool createDirectoryAndParentDirs(const std::filesystem::path& dir, bool secret) {
    return makeDirs(dir, secret);
}

bool doesDirectoryExistAndIsADir(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string normalizePath(std::string_view path) {
    return normalizeWith(currentRules(), path);
}

// A trailing separator is gone after normalising, so "/a/b/" gives "b". A root gives an empty
// string.
std::string getOnlyFilenameWithExtension(std::string_view path) {
    const Rules r = currentRules();
    const std::string p = normalizeWith(r, path);
    const size_t pl = prefixLength(r, p);
    const size_t index = p.rfind(r.sep());
    if (index == std::string::npos || index < pl)
        return p.substr(pl);
    return p.substr(index + 1);
}

std::optional<std::filesystem::path> getOnlyPathFromFilenameWithPath(
    const std::filesystem::path& file, bool makeAbsolute) {
    auto parent = parentOf(file.string(), makeAbsolute);
    if (!parent)
        return std::nullopt;
    return std::filesystem::path(*parent);
}

// A missing parent becomes an empty string here, where the overload for std::filesystem::path
// gives nullopt.
std::string getOnlyPathFromFilenameWithPath(const std::string& file, bool makeAbsolute) {
    return parentOf(file, makeAbsolute).value_or(std::string());
}

// Lets callers pass a literal, which would otherwise convert equally well to a string and to a
// path. A null pointer counts as an empty name.
std::string getOnlyPathFromFilenameWithPath(const char* file, bool makeAbsolute) {
    return getOnlyPathFromFilenameWithPath(std::string(file ? file : ""), makeAbsolute);
}

std::string getAbsolutePath(std::string_view path) {
    return absoluteWith(currentRules(), path);
}

// Cuts at the last dot: "a.tar.gz" gives "a.tar" and "gz", and ".profile" gives an empty name and
// "profile". Directories are not recognised, so a path goes through getOnlyFilenameWithExtension
// first, as in stripPathAndExtension. extension may be null.
std::string splitFilenameAndExtension(std::string_view name, ByRefString* extension) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        if (extension)
            extension->value = std::string();
        return std::string(name);
    }
    if (extension)
        extension->value = std::string(name.substr(dot + 1));
    return std::string(name.substr(0, dot));
}

std::string stripPathAndExtension(std::string_view path) {
    return splitFilenameAndExtension(getOnlyFilenameWithExtension(path), nullptr);
}

std::u32string loadFileIntoArray(const std::string& path) {
    struct stat st {};
    // A missing file gives an empty result like an empty one, not an exception.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || st.st_size == 0)
        return {};
    const auto length = static_cast<uint64_t>(st.st_size);
    if (length >= (uint64_t{1} << 31))
        throw qorvelInternalError("File length more than 2GB");

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileNotFoundError(path + " (" + errnoText(errno) + ")");
    std::string bytes(length, '\0');
    size_t got = 0;
    // read may deliver less than asked for, so it is repeated until the size found by stat is
    // reached or the file ends early. Bytes added after the stat are not read.
    while (got < length) {
        const ssize_t n = ::read(fd, bytes.data() + got, length - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Kept before close, which may overwrite errno.
            const int err = errno;
            ::close(fd);
            throw FileIOError(path + " (" + errnoText(err) + ")");
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // Cuts off the zero bytes that no read has filled.
    bytes.resize(got);

    std::u32string chars;
    // Each character takes at least one byte, so the byte count is enough room.
    chars.reserve(got);
    if (isLatin1Encoding()) {
        for (char c : bytes)
            chars.push_back(static_cast<unsigned char>(c));
    } else {
        for (size_t p = 0; p < bytes.size();)
            chars.push_back(utf8Next(bytes, p));
    }
    // The file became shorter after the stat. The check comes after decoding because the message
    // gives the number of characters.
    if (got < length) {
        throw FileIOError("Unable to load complete file of " + std::to_string(length) +
                          " bytes, read only " + std::to_string(chars.size()) + " chars");
    }
    return chars;
}

// Reads in pieces, so the file is never held in memory as a whole. An exception from onLine ends
// the reading and reaches the caller after the descriptor is closed.
void readLinesOfFile(const std::string& path, const std::function<void(std::string_view)>& onLine) {
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // An empty path never gets to open, so errno would hold some older value; ENOENT is used for
    // it.
    if (fd < 0)
        throw FileNotFoundError(path + " (" + errnoText(path.empty() ? ENOENT : errno) + ")");
    struct stat st {};
    // open for reading succeeds on a directory, so it has to be refused here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw FileNotFoundError(path + " (" + errnoText(EISDIR) + ")");
    }
    LineSplitter lines;
    char buf[8192];
    try {
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw FileIOError(errnoText(errno));
            }
            if (n == 0)
                break;
            lines.feed(std::string_view(buf, static_cast<size_t>(n)), onLine);
        }
        lines.finish(onLine);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

namespace {

// The whole file; regularOnly opens without blocking and refuses anything but a regular file.
std::string readWholeFile(const std::string& path, bool regularOnly, size_t maxBytes) {
    FileReadResult r = readFileAt(path, regularOnly, maxBytes);
    const std::string why = fileReadFailureText(r, maxBytes);
    // Without a default label a compiler can warn about a status added later. ReadFailed leaves
    // the switch and reaches the throw below it.
    switch (r.status) {
        case FileReadStatus::Ok:
            return std::move(r.bytes);
        case FileReadStatus::NotOpened:
        case FileReadStatus::Directory:
            throw FileNotFoundError(path + " (" + why + ")");
        case FileReadStatus::NotRegular:
            throw NotARegularFileError(path + " (" + why + ")");
        case FileReadStatus::TooLarge:
            throw FileTooLargeError(path + " (" + why + ")");
        case FileReadStatus::ReadFailed:
            break;
    }
    throw FileIOError(why);
}

// The file a chain of symbolic links ends at (path itself when it is no link). A link that
// cannot be read stops the walk, and opening the result reports it; a chain the kernel would
// not resolve either (a loop, or more hops than it follows) is FileNotFoundError with ELOOP.
std::string linkTarget(const std::string& path) {
    // As many hops as the kernel follows before ELOOP.
    constexpr int kMaxHops = 40;
    std::string target = path;
    // hop counts the links already followed, so 40 links are followed and a 41st throws.
    for (int hop = 0;; ++hop) {
        struct stat st {};
        // A link to a file that does not exist yields the missing name, so replaceFileContent
        // creates the file there and keeps the link.
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        if (hop == kMaxHops)
            throw FileNotFoundError(path + " (" + errnoText(ELOOP) + ")");
        std::error_code ec;
        const std::filesystem::path link = std::filesystem::read_symlink(target, ec);
        if (ec)
            return target;
        // A relative link counts from the directory that holds it: "/a/l" pointing to "../b" gives
        // "/a/../b".
        target = link.is_absolute() ? link.string()
                                    : (std::filesystem::path(target).parent_path() / link).string();
    }
}

// Flushes the directory holding path, so that a name just renamed into it survives a crash.
// Best effort: the new content is already in place, and a file system that cannot flush a
// directory (EINVAL) keeps its names by its own rules.
void syncDirectoryOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has no parent path and lies in the current directory.
    const std::string dir = parent.empty() ? "." : parent.string();
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

// Removes "<name>.tmp<pid>" and "<name>.tmp<pid>_<n>" beside target whose process is gone
// (left by a kill during a save); a live writer's file stays.
void removeStaleTemporaries(const std::filesystem::path& target) {
    const std::string prefix = target.filename().string() + ".tmp";
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    std::error_code ec;
    // The error_code forms end the loop instead of throwing, so a directory that cannot be listed
    // does not stop the save.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        // "123_4" splits into process 123 and counter 4. Without an underscore find returns npos;
        // min turns that into the end of the text and the counter is empty.
        const size_t pidEnd = std::min(rest.find('_'), rest.size());
        const std::string_view pidText = rest.substr(0, pidEnd);
        const std::string_view counter = rest.substr(std::min(pidEnd + 1, rest.size()));
        const auto allDigits = [](std::string_view t) {
            return !t.empty() &&
                   std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        // When an underscore is there, digits must follow it. At most nine digits keep the number,
        // up to 999999999, within the range of stol and of a 32-bit pid_t.
        if (!allDigits(pidText) || (pidEnd < rest.size() && !allDigits(counter)) ||
            pidText.size() > 9)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(std::string(pidText)));
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH means it is gone;
        // EPERM would mean it runs under another user, so the file stays. Files with this
        // process's own number are left alone, as another thread may be writing one.
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
            ::unlink(it->path().c_str());
    }
}

// Rewrites an existing regular file in place and flushes it; false when it cannot be opened
// for writing or is no regular file (errno not kept: the caller reports its own failure).
bool rewriteInPlace(const std::string& target, std::string_view bytes) {
    // O_NONBLOCK: a FIFO would otherwise wait for a reader.
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    int failed = 0;
    // The file is not emptied on opening; ftruncate afterwards drops the old tail when the new
    // content is shorter. The chain stops at the first failing call, so errno belongs to that one.
    if (!writeAll(fd, bytes.data(), bytes.size()) ||
        ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0)
        failed = errno;
    // close can report a write error that was delayed until then. An earlier failure takes
    // precedence.
    if (::close(fd) != 0 && failed == 0)
        failed = errno;
    // The file may be partly rewritten by now, so this is an exception; false means that nothing
    // was written.
    if (failed != 0)
        throw FileIOError(target + " (" + errnoText(failed) + ")");
    return true;
}

}  // namespace

std::string loadRegularFileBytes(const std::string& path, size_t maxBytes) {
    return readWholeFile(path, true, maxBytes);
}

std::string loadFileBytes(const std::string& path) {
    return readWholeFile(path, false, std::numeric_limits<size_t>::max());
}

// The whole content is loaded before the first line is reported, so onLine is not called at all
// when reading fails or the file is too large.
void readLinesOfRegularFile(const std::string& path, size_t maxBytes,
                            const std::function<void(std::string_view)>& onLine) {
    LineSplitter lines;
    lines.feed(loadRegularFileBytes(path, maxBytes), onLine);
    lines.finish(onLine);
}

// The bytes go to a temporary file that is flushed and then renamed over the target, so a reader
// finds either the old content or the complete new one. The temporary lies beside the target
// because rename cannot cross file systems. Links are resolved first, since rename would replace
// the link itself.
void replaceFileContent(const std::string& path, std::string_view bytes) {
    const std::string target = linkTarget(path);
    removeStaleTemporaries(target);
    static std::atomic<uint64_t> counter{0};
    // The counter keeps saves of one file from several threads apart.
    const std::string tmp =
        target + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    // Mode 0666 less the umask, as a plainly created file gets.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Kept for the message below, since rewriteInPlace makes calls that change errno.
        const int err = errno;
        // A read-only directory: a writable file there is still saved, in place.
        if ((err == EACCES || err == EPERM || err == EROFS) && rewriteInPlace(target, bytes))
            return;
        throw FileNotFoundError(tmp + " (" + errnoText(err) + ")");
    }
    struct stat old {};
    // Gives the new file the permission bits of the old one before the rename; otherwise each save
    // would reset them to the default.
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);
    int failed = 0;
    // Flushed before the rename: after a crash the name could otherwise lead to content that never
    // reached the disk.
    if (!writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0)
        failed = errno;
    if (::close(fd) != 0 && failed == 0)
        failed = errno;
    // The target has not been touched up to here, so removing the temporary file is all the
    // clean-up needed.
    if (failed != 0) {
        ::unlink(tmp.c_str());
        throw FileIOError(tmp + " (" + errnoText(failed) + ")");
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw FileIOError(target + " (" + errnoText(err) + ")");
    }
    syncDirectoryOf(target);
}

// Truncates or appends directly in the file. To keep the old content until the new is complete,
// use replaceFileContent.
void saveStringToFile(const std::filesystem::path& file, bool append, std::string_view text) {
    const std::string path = file.string();
    std::string encoded;
    std::string_view data = text;
    // Recodes the UTF-8 text to one byte per character: "é" becomes E9, while "€" lies above FF
    // and becomes "?".
    if (isLatin1Encoding()) {
        encoded.reserve(text.size());
        for (size_t p = 0; p < text.size();) {
            const char32_t c = utf8Next(text, p);
            encoded.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
        }
        // data only refers to encoded, which is therefore declared outside this block and lives
        // until the write is done.
        data = encoded;
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0)
        throw FileNotFoundError(path + " (" + errnoText(errno) + ")");
    if (!writeAll(fd, data.data(), data.size())) {
        const int err = errno;
        ::close(fd);
        throw FileIOError(path + " (" + errnoText(err) + ")");
    }
    // Some file systems report a failed write only when the file is closed.
    if (::close(fd) != 0)
        throw FileIOError(path + " (" + errnoText(errno) + ")");
}

// holder may be null and changes only on failure: it gets the exception's text, or nullopt when
// something other than a std::exception was thrown.
bool saveStringToFile_Safe(const std::filesystem::path& file, bool append, std::string_view text,
                           ByRefString* holder) {
    try {
        saveStringToFile(file, append, text);
        return true;
    } catch (const std::exception& e) {
        if (holder)
            holder->value = std::string(e.what());
    } catch (...) {
        if (holder)
            holder->value = std::nullopt;
    }
    return false;
}

// Reads to the end and then returns to the starting position where the stream allows it, so the
// text can be read again. Each byte is taken as one character from 00 to FF and written as UTF-8:
// E9 becomes C3 A9.
std::string readStringFromInputstream(std::istream& in) {
    const std::streampos mark = in.tellg();
    // No position could be had. A set failbit would stop the reading below, so it alone is
    // cleared; the end and error bits stay.
    if (mark == std::streampos(-1))
        in.clear(in.rdstate() & ~std::ios::failbit);
    std::string out;
    char buf[4096];
    // The last piece rarely fills the buffer: read then reports failure, but gcount still tells
    // how many bytes arrived.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i)
            appendUtf8(out, static_cast<unsigned char>(buf[i]));
        if (!in)
            break;
    }
    if (in.bad())
        throw FileIOError("Read error");
    if (mark != std::streampos(-1)) {
        // Reading to the end left failbit set, and seekg does nothing while it is.
        in.clear();
        in.seekg(mark);
        if (!in)
            in.clear();  // cannot go back: the text is returned all the same
    }
    return out;
}

// Waits until standard input ends, not just for one line.
std::string readStringFromCommandline() {
    return readStringFromInputstream(std::cin);
}

// A timeout of 0 waits without limit. The result is true after a notification and also after the
// time has run out; false means that a stop was requested and no notification came.
bool doWait(Monitor& monitor, int64_t timeoutMs, std::stop_token stop) {
    if (timeoutMs < 0)
        throw std::invalid_argument("timeout value is negative");
    qvUniqueLock g(monitor.lock_);
    // waiting_ counts the threads inside a wait, wakeups_ the notifications given but not yet
    // taken by one of them.
    ++monitor.waiting_;
    // Runs inside the waits, with the monitor's lock held.
    const auto woken = [&]() QV_REQUIRES(monitor.lock_) { return monitor.wakeups_ > 0; };
    bool notified;
    if (timeoutMs == 0)
        notified = monitor.cv_.wait(g.native(), stop, woken);
    else
        notified =
            monitor.cv_.wait_for(g.native(), stop, std::chrono::milliseconds(timeoutMs), woken);
    --monitor.waiting_;
    // Each notification is used up by one thread. The others that notify_all woke find wakeups_
    // back at 0 and go on waiting.
    if (notified) {
        --monitor.wakeups_;
        return true;
    }
    return !stop.stop_requested();
}

void doNotify(Monitor& monitor) {
    qvLockGuard g(monitor.lock_);
    // A notification is not stored for later: with no thread waiting, or with as many wakeups
    // pending as there are waiters, the call does nothing. With two waiters, a third call before
    // either has left is dropped.
    if (monitor.waiting_ > monitor.wakeups_) {
        ++monitor.wakeups_;
        monitor.cv_.notify_all();
    }
}

}  // namespace qorvel::commons::qorvelComn
