/*
 * Reads a raw translation text, cleans it in memory and writes the result to a new file, turning
 * the outcome into an exit status. cleanFile loads the input, cleanSL tells blank, id and text
 * lines apart, cleanSingleLine strips the text lines and saveExclusive creates the output. The
 * output is opened last, so a failed load creates no file.
 */
#include "commons/fw/vlanguage/VLanguageTranslatorFileCleaner.h"
#include "commons/fw/vlanguage/fwVLanguageComn.h"
#include "commons/qvWriteAll.h"

#include "commons/ByRefString.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qvBString_Charsets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qorvel::fw::vlanguage {

namespace qc = commons::qorvelComn;

int VLanguageTranslatorFileCleaner::main(int argc, char** argv) {
    // Status 2 stands for wrong usage, 1 for a failed clean and 0 for success.
    if (argc < 3) {
        std::fputs("usage: VLanguageTranslatorFileCleaner INPUT OUTPUT\n", stderr);
        return 2;
    }
    const std::string input = argv[1];
    std::printf("Cleaning file %s'\n", input.c_str());
    const bool ok = cleanFile(input, argv[2]);
    std::puts(ok ? "Clean ok" : "Clean NOT ok");
    std::fflush(stdout);
    return ok ? 0 : 1;
}

bool VLanguageTranslatorFileCleaner::cleanFile(const std::string& inputPath,
                                               const std::string& outputPath) {
    commons::StringList lines;
    commons::ByRefString error;
    if (!lines.loadFromFile(inputPath, fwVLanguageComn::kMaxVLangFileBytes, &error)) {
        qc::ierr("Unable to load vlang file " + inputPath + ":" + error.value.value_or(""));
        return false;
    }
    commons::StringList cleaned = cleanSL(lines);
    std::string saveError;
    bool existed = false;
    if (!saveExclusive(cleaned, outputPath, saveError, existed)) {
        if (existed)
            qc::ierr("Output file already exists; not saving.");
        else
            qc::ierr("Unable to save file:" + saveError);
        return false;
    }
    return true;
}

commons::StringList VLanguageTranslatorFileCleaner::cleanSL(const commons::StringList& lines) {
    commons::StringList out;
    for (int32_t i = 0; i < lines.count(); ++i) {
        std::string line = qc::trim(lines.item(i));
        if (line.empty())
            continue;
        // An id line is kept as trimmed, with an empty line put before it, the first one included.
        // The input's own blank lines were dropped above, so exactly one stands there.
        if (line[0] == '~') {
            out.add(std::string());
            out.add(line);
            continue;
        }
        std::string cleaned = cleanSingleLine(line);
        if (!cleaned.empty())
            out.add(cleaned);
    }
    return out;
}

// For +"Hello"+ the leading plus and one quote go first, then the loop takes the last plus and the
// last quote, leaving Hello. A line of plus signs alone ends up empty, and cleanSL drops it.
std::string VLanguageTranslatorFileCleaner::cleanSingleLine(const std::string& line) {
    std::string s = line;
    size_t start = 0;
    while (start < s.size() && s[start] == '+')
        ++start;
    s.erase(0, start);
    if (!s.empty() && s[0] == '"')
        s.erase(0, 1);
    while (!s.empty() && (s.back() == '+' || s.back() == '"')) {
        if (s.back() == '+') {
            s.pop_back();
            continue;
        }
        // Keeps the size() - 2 index below from wrapping around. A line of just two quotes gets
        // here: the first was cut above and the second is all that is left.
        if (s.size() == 1) {
            s.clear();
            break;
        }
        // A quote after a backslash belongs to the text, so stripping ends there: say \"hi\""
        // loses only its last quote.
        if (s[s.size() - 2] == '\\')
            break;
        s.pop_back();
    }
    return qc::trim(s);
}

bool VLanguageTranslatorFileCleaner::saveExclusive(const commons::StringList& lines,
                                                   const std::string& path, std::string& error,
                                                   bool& existed) {
    const std::string charset = commons::charsets::defaultCharset();
    // All lines are encoded before the file is created, so an exception while encoding leaves no
    // file behind.
    std::vector<uint8_t> bytes;
    for (int32_t i = 0; i < lines.count(); ++i) {
        commons::charsets::encode(lines.item(i), charset, bytes);
        bytes.push_back('\n');
    }
    // Exclusive and not through a link: an existing file or link at the path is never touched.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Both codes count as a taken path: O_EXCL reports EEXIST, and O_NOFOLLOW can report ELOOP
        // for a link. cleanFile picks its message by this flag.
        existed = errno == EEXIST || errno == ELOOP;
        error = path + " (" + std::strerror(errno) + ")";
        return false;
    }
    if (!commons::writeAll(fd, bytes.data(), bytes.size())) {
        // The reason is taken before close, which could overwrite errno.
        error = path + " (" + std::strerror(errno) + ")";
        ::close(fd);
        return false;
    }
    // Some file systems report a delayed write error only at close, so success is decided after
    // it.
    if (::close(fd) != 0) {
        error = path + " (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

}  // namespace qorvel::fw::vlanguage
