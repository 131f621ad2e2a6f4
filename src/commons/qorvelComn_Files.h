// Operating system, file, stream and monitor helpers of qorvelComn.
//
// Path texts follow the rules of the system named by the "os.name" system
// property: Windows rules ("\" and "/" as separators, drive and network
// prefixes) when it begins with "Windows", POSIX rules otherwise.
#pragma once

#include "commons/qvThreadSafety.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

namespace qorvel::commons {

// An input/output failure on a file, with the platform's message
// ("<path> (No such file or directory)").
class FileIOError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file could not be opened (missing, a directory, not readable or not creatable).
class FileNotFoundError : public FileIOError {
public:
    using FileIOError::FileIOError;
};

// The path names something other than a regular file or a directory (a FIFO, a device, a
// socket); loadRegularFile refuses it without reading.
class NotARegularFileError : public FileIOError {
public:
    using FileIOError::FileIOError;
};

// The file holds more bytes than the reader accepts.
class FileTooLargeError : public FileIOError {
public:
    using FileIOError::FileIOError;
};

class ByRefString;
}  // namespace qorvel::commons

namespace qorvel::commons::qorvelComn {

// True when "os.name" begins with "Windows" (case-sensitive).
bool isOS_MSWindows();

// "user.home" when not empty, else the USERPROFILE variable when not empty;
// otherwise throws qorvelError "Unable to obtain home directory on this
// operating system. You will have to specify explicit paths to the
// configuration and signup files."
std::string getUserHomeDirectory();

// An existing path: whether it is a directory. A missing one: created with all
// missing parents; true on success. With secret, every directory created gets
// mode 0700 (owner only), else 0777 less the umask.
bool createDirectoryIfRequired(const std::filesystem::path& dir, bool secret = false);
// True only when this call created the directory (false when it existed).
bool createDirectoryAndParentDirs(const std::filesystem::path& dir, bool secret = false);
bool doesDirectoryExistAndIsADir(const std::string& path);

// Path text rules.
std::string normalizePath(std::string_view path);
// The name: the text after the last separator (after the root prefix when none).
std::string getOnlyFilenameWithExtension(std::string_view path);
// The parent of the path (of its absolute form when makeAbsolute); none when it has none.
std::optional<std::filesystem::path> getOnlyPathFromFilenameWithPath(
    const std::filesystem::path& file, bool makeAbsolute);
// The same as text; "" when the path has no parent.
std::string getOnlyPathFromFilenameWithPath(const std::string& file, bool makeAbsolute);
std::string getOnlyPathFromFilenameWithPath(const char* file, bool makeAbsolute);
// The path resolved against "user.dir"; an absolute path is returned normalised.
std::string getAbsolutePath(std::string_view path);

// The text before the last "."; the text after it goes into extension.
std::string splitFilenameAndExtension(std::string_view name, ByRefString* extension);
// The name of the path without its extension.
std::string stripPathAndExtension(std::string_view path);

// The whole file decoded in the default character set ("file.encoding"); bytes
// that do not decode become U+FFFD. A missing file gives an empty result.
// Throws qorvelInternalError "File length more than 2GB" for 2^31 bytes or more,
// FileNotFoundError when it cannot be opened, and FileIOError "Unable to load
// complete file of N bytes, read only M chars" when it shrank while being read.
std::u32string loadFileIntoArray(const std::string& path);

// Calls onLine for every line of the file (lines end at LF, CR or CR LF; the
// line end is not passed). Throws FileNotFoundError when the file cannot be
// opened or is a directory, FileIOError (with the system's message) on a read
// failure; lines before the failure have been passed.
void readLinesOfFile(const std::string& path, const std::function<void(std::string_view)>& onLine);

// The bytes of a file that a user or another program can put in place: opened without
// blocking, a regular file only, at most maxBytes. Throws FileNotFoundError when it cannot be
// opened or is a directory, NotARegularFileError for a FIFO, a device or a socket (found
// without blocking on it), FileTooLargeError past maxBytes and FileIOError on a read failure.
[[nodiscard]] std::string loadRegularFileBytes(const std::string& path, size_t maxBytes);
// The bytes of whatever opens at path, without a limit; the same errors but the last two.
[[nodiscard]] std::string loadFileBytes(const std::string& path);

// readLinesOfFile over loadRegularFileBytes: nothing is passed when the file is refused.
void readLinesOfRegularFile(const std::string& path, size_t maxBytes,
                            const std::function<void(std::string_view)>& onLine);

// Replaces the content of a file so that a crash leaves either the old or the new bytes: they
// are written to "<name>.tmp<pid>_<n>" beside the file's real target (a symbolic link is
// followed and stays a link), flushed, given the old file's mode and renamed over the target,
// and the directory is flushed so that the new name survives a crash. A loop of links, or a
// chain longer than the kernel follows, is FileNotFoundError naming path with the system's
// ELOOP message, and nothing is written. Temporary files of that target left by processes that
// no longer run are removed first.
// When the directory refuses a new file but the existing file is writable, the file is
// rewritten in place and flushed instead (not crash-safe, but saved). Throws
// FileNotFoundError naming the temporary file when it cannot be created (and the fallback
// cannot be used), FileIOError naming the path whose write, flush or rename failed.
void replaceFileContent(const std::string& path, std::string_view bytes);

// Writes text in the default character set, appended or replacing the file;
// a missing file is created (its directory is not).
void saveStringToFile(const std::filesystem::path& file, bool append, std::string_view text);
// saveStringToFile without throwing: false with the failure's message in holder.
bool saveStringToFile_Safe(const std::filesystem::path& file, bool append, std::string_view text,
                           ByRefString* holder);

// Every byte until the end, read as ISO-8859-1 (returned as UTF-8). A seekable
// stream is then put back where reading began; from a stream that cannot seek
// the text is returned all the same. Throws FileIOError on a read failure.
std::string readStringFromInputstream(std::istream& in);
std::string readStringFromCommandline();

// A monitor: a lock with its queue of waiting threads.
class Monitor {
public:
    std::mutex& mutex() { return lock_.native(); }

private:
    friend bool doWait(Monitor&, int64_t, std::stop_token);
    friend void doNotify(Monitor&);
    qvMutex lock_;
    std::condition_variable_any cv_;
    uint64_t waiting_ QV_GUARDED_BY(lock_) = 0;
    uint64_t wakeups_ QV_GUARDED_BY(lock_) = 0;
};

// Waits at most timeoutMs (0: without limit) for a doNotify; true on a
// notification or time-out, false when stop was requested. Throws
// std::invalid_argument "timeout value is negative" for a negative time-out.
bool doWait(Monitor& monitor, int64_t timeoutMs, std::stop_token stop = {});
// Wakes one waiting thread, if any.
void doNotify(Monitor& monitor);

// The element at it (and steps past it), or none at end.
template <class It>
std::optional<typename std::iterator_traits<It>::value_type> getNextSafe(It& it, It end) {
    if (it == end)
        return std::nullopt;
    return *it++;
}

}  // namespace qorvel::commons::qorvelComn
