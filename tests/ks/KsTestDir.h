#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace norvane::ks::test {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nvks.XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs SQL through the sqlite3 shell (an independent reader of the file); its output, or
// nothing when the shell is missing (hasShell tells).
inline bool hasShell() {
    return std::system("sqlite3 -version >/dev/null 2>&1") == 0;
}

inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

inline std::string sqliteShell(const std::string& dbFile, const std::string& sql) {
    std::string cmd =
        "sqlite3 -batch -noheader " + shellQuote(dbFile) + " " + shellQuote(sql) + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return {};
    std::string out;
    std::array<char, 512> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

// The database header's file change counter (4 bytes, big-endian, at offset 24): in rollback
// journal mode every committed write transaction moves it by one, and nothing else does. -1 when
// the file cannot be read.
inline int64_t fileChangeCounter(const std::string& dbFile) {
    std::ifstream in(dbFile, std::ios::binary);
    unsigned char b[4];
    if (!in.seekg(24) || !in.read(reinterpret_cast<char*>(b), 4))
        return -1;
    return (int64_t(b[0]) << 24) | (int64_t(b[1]) << 16) | (int64_t(b[2]) << 8) | int64_t(b[3]);
}

}  // namespace norvane::ks::test
