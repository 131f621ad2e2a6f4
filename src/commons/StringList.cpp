/*
 * Keeps the entries in one vector behind gLock and builds the larger operations from short locked
 * steps. Joining, findCaseSensitive and getValueForName work on the copy from asArrayList, so the
 * lock is free meanwhile, whereas findIgnoreCase holds it while comparing. Loading splits a file's
 * raw bytes into lines, decodes each one and appends it through add; saving encodes a copy of the
 * entries in memory before it opens the file. Wherever entries are read as text, orEmpty stands in
 * for the absent ones.
 */
#include "commons/StringList.h"
#include "commons/qvReadFile.h"
#include "commons/qvWriteAll.h"

#include "commons/qorvelComn_Strings.h"
#include "commons/qvBString_Charsets.h"
#include "commons/qvLifetime.h"

#include <unicode/uchar.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

namespace qorvel::commons {

namespace {

std::string fileError(const std::string& fileName, int err) {
    return fileName + " (" + std::strerror(err) + ")";
}

// Returns a reference to the entry itself or to one shared empty text, so the entry must outlive
// its use: callers hold gLock or work on their own copy.
const std::string& orEmpty(const std::optional<std::string>& s) {
    static const qorvel::commons::qvProcessLifetime<const std::string> empty;
    return s ? *s : *empty;
}

}  // namespace

StringList::StringList() {
    gHolderOL.reserve(10);
}

StringList::StringList(const StringList& other) {
    // Only the source needs locking, since no other thread can know the new object yet; the lock
    // itself is not copied.
    qvLockGuard g(other.gLock);
    gHolderOL = other.gHolderOL;
}

StringList& StringList::operator=(const StringList& other) {
    if (this != &other) {
        // The source is copied under its own lock before this list's lock is taken. The two are
        // never held together, so a = b and b = a on two threads cannot deadlock.
        auto copied = other.asArrayList();
        qvLockGuard g(gLock);
        gHolderOL = std::move(copied);
    }
    return *this;
}

// Reads the size directly because the caller already holds gLock and must keep it until the entry
// has been used. The negative test comes first, as the cast would turn -1 into a huge index.
void StringList::checkIndex(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= gHolderOL.size()) {
        throw std::out_of_range("Index " + std::to_string(index) + " out of bounds for length " +
                                std::to_string(gHolderOL.size()));
    }
}

void StringList::add(std::optional<std::string> text) {
    qvLockGuard g(gLock);
    // An absent text is stored as an empty one here; absent entries come from setAt and setSize.
    gHolderOL.emplace_back(text ? std::move(*text) : std::string());
}

void StringList::addAfterTokenizing(std::string_view text) {
    addAfterTokenizing(text, " \t\n\r\f", false);
}

void StringList::addAfterTokenizing(std::string_view text, std::string_view delimiters) {
    addAfterTokenizing(text, delimiters, false);
}

void StringList::addAfterTokenizing(std::string_view text, std::string_view delimiters,
                                    bool returnDelimiters) {
    // Delimiters are compared as whole code points, so a multi-byte character can be one. With ","
    // the text "a,,b" gives a and b; with returnDelimiters it gives a, two commas and b.
    std::u32string delims;
    for (size_t p = 0; p < delimiters.size();)
        delims.push_back(qorvelComn::utf8Next(delimiters, p));
    std::string token;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t cp = qorvelComn::utf8Next(text, pos);
        if (delims.find(cp) != std::u32string::npos) {
            if (!token.empty())
                add(std::move(token));
            // add may have moved the token's text away, and clear brings the string back to a
            // known empty state.
            token.clear();
            if (returnDelimiters)
                add(std::string(text.substr(start, pos - start)));
        } else {
            token.append(text.substr(start, pos - start));
        }
    }
    if (!token.empty())
        add(std::move(token));
}

void StringList::addStrings(const StringList* other) {
    if (!other)
        return;
    // The count is fixed before the first add; reading it anew in the loop would never end for a
    // list added to itself. Since item returns absent entries as empty text, they arrive here as
    // empty, unlike with operator=.
    int32_t n = other->count();
    for (int32_t i = 0; i < n; ++i)
        add(other->item(i));
}

void StringList::addToLastLine(const std::optional<std::string>& text) {
    int32_t n = count();
    if (n == 0) {
        add(text);
        return;
    }
    // An absent text appends the word null, so "ab" becomes "abnull"; on an empty list it adds an
    // empty entry instead.
    setAt(item(n - 1) + (text ? *text : std::string("null")), n - 1);
}

std::vector<std::optional<std::string>> StringList::asArrayList() const {
    qvLockGuard g(gLock);
    return gHolderOL;
}

std::string StringList::asString() const {
    return asStringWithSeparator("\r\n");
}

std::string StringList::asStringWithIndent(int32_t level) const {
    // Level 2 gives six blanks; zero or a negative level gives none, which also keeps a negative
    // number out of the size cast.
    std::string indent =
        level > 0 ? std::string(static_cast<size_t>(level) * 3, ' ') : std::string();
    auto entries = asArrayList();
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out += "\r\n";
        out += indent;
        out += orEmpty(entries[i]);
    }
    return out;
}

std::string StringList::asStringWithSeparator(std::string_view separator) const {
    auto entries = asArrayList();
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out.append(separator);
        out += orEmpty(entries[i]);
    }
    return out;
}

void StringList::assign(const StringList* other) {
    // Without this test clear would empty the source before it is read. A null source passes and
    // leaves the list empty.
    if (other == this)
        return;
    clear();
    addStrings(other);
}

void StringList::clear() {
    qvLockGuard g(gLock);
    gHolderOL.clear();
}

int32_t StringList::count() const {
    qvLockGuard g(gLock);
    return static_cast<int32_t>(gHolderOL.size());
}

int32_t StringList::findCaseSensitive(const std::optional<std::string>& text) const {
    // An absent text finds nothing, not even an absent entry; searching for the empty text does
    // find one.
    if (!text)
        return -1;
    auto entries = asArrayList();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (orEmpty(entries[i]) == *text)
            return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t StringList::findIgnoreCase(const std::optional<std::string>& text) const {
    if (!text)
        return -1;
    auto sameIgnoringCase = [](std::string_view a, std::string_view b) {
        // Each text has its own byte position because characters that match may differ in length:
        // the Kelvin sign takes three bytes and matches the one-byte k.
        size_t i = 0, j = 0;
        while (i < a.size() && j < b.size()) {
            const auto p = static_cast<unsigned char>(a[i]);
            const auto q = static_cast<unsigned char>(b[j]);
            if (p < 0x80 && q < 0x80) {
                // Both ASCII: ICU's case mappings of these are the ASCII ones.
                if (p != q && qorvelComn::lowerAscii(static_cast<char>(p)) !=
                                  qorvelComn::lowerAscii(static_cast<char>(q)))
                    return false;
                ++i;
                ++j;
                continue;
            }
            UChar32 x = static_cast<UChar32>(qorvelComn::utf8Next(a, i));
            UChar32 y = static_cast<UChar32>(qorvelComn::utf8Next(b, j));
            // Equality under either mapping is enough, because some pairs agree only in upper or
            // only in lower case. The mappings are one to one character, so a sharp s does not
            // match "ss".
            if (x != y && u_toupper(x) != u_toupper(y) && u_tolower(x) != u_tolower(y))
                return false;
        }
        // Both texts must be used up, otherwise "ab" would match "abc".
        return i == a.size() && j == b.size();
    };
    // Compared in place: a copy of the list per question cost more than the comparisons.
    qvLockGuard g(gLock);
    for (size_t i = 0; i < gHolderOL.size(); ++i) {
        if (sameIgnoringCase(orEmpty(gHolderOL[i]), *text))
            return static_cast<int32_t>(i);
    }
    return -1;
}

StringList StringList::getLines(int32_t first, int32_t last) const {
    StringList out;
    for (int32_t i = first; i <= last; ++i)
        out.add(item(i));
    return out;
}

std::string StringList::getValueForName(std::string_view name, ByRefInt& index) const {
    std::string prefix(name);
    prefix += '=';
    auto entries = asArrayList();
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& e = orEmpty(entries[i]);
        // The comparison is case-sensitive and simply fails for entries shorter than the prefix.
        // Only the first equals sign after the name splits: for name a, "a=1=2" gives "1=2".
        if (e.compare(0, prefix.size(), prefix) == 0) {
            index.value = static_cast<int32_t>(i);
            return e.substr(prefix.size());
        }
    }
    // The -1 tells a missing name from an entry such as "a=", whose value is empty as well.
    index.value = -1;
    return std::string();
}

std::string StringList::item(int32_t index) const {
    qvLockGuard g(gLock);
    checkIndex(index);
    return orEmpty(gHolderOL[static_cast<size_t>(index)]);
}

StringList::ReadStatus StringList::readFileLines(
    const std::string& path, size_t maxBytes, const std::function<void(std::string_view)>& onLine,
    std::string& error) {
    const FileReadResult file = readFileAt(path, true, maxBytes);
    // The read is finished before any line is passed on, so after a failure onLine has not been
    // called at all.
    if (file.status != FileReadStatus::Ok) {
        error = path + " (" + fileReadFailureText(file, maxBytes) + ")";
        return file.status == FileReadStatus::ReadFailed ? ReadStatus::ReadError
                                                         : ReadStatus::NotOpened;
    }
    std::string line;
    bool afterCR = false;
    for (const char c : file.bytes) {
        if (c == '\n') {
            // The CR of a CR LF pair has already ended the line, so this LF is skipped: "a\r\nb"
            // gives two lines, while "a\n\nb" gives three with an empty one between.
            if (!afterCR)
                onLine(line);
            line.clear();
            afterCR = false;
        } else if (c == '\r') {
            onLine(line);
            line.clear();
            afterCR = true;
        } else {
            afterCR = false;
            line += c;
        }
    }
    // A file that ends with a line ending gets no extra empty line.
    if (!line.empty())
        onLine(line);
    return ReadStatus::Ok;
}

bool StringList::loadFromFile(const std::string& fileName, ByRefString* error) {
    return loadFromFile(fileName, kDefaultMaxFileBytes, error);
}

bool StringList::loadFromFile(const std::string& fileName, size_t maxBytes, ByRefString* error) {
    std::string charset = charsets::defaultCharset();
    std::string failure;
    ReadStatus status = readFileLines(
        fileName, maxBytes,
        [&](std::string_view raw) {
            add(charsets::decode(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(),
                                 charset));
        },
        failure);
    if (status == ReadStatus::Ok)
        return true;
    if (error)
        error->value = failure;
    return false;
}

void StringList::remove(int32_t index) {
    qvLockGuard g(gLock);
    // Must come before erase, which has undefined behaviour for a position outside the list.
    checkIndex(index);
    gHolderOL.erase(gHolderOL.begin() + index);
}

void StringList::removeDuplicates() {
    auto entries = asArrayList();
    std::vector<std::optional<std::string>> kept;
    std::unordered_set<std::string> seen;
    for (auto& e : entries) {
        // The set keeps its own copy of the text, so the entry can be moved afterwards. Absent and
        // empty entries count as the same text, and whichever comes first stays.
        if (seen.insert(orEmpty(e)).second)
            kept.push_back(std::move(e));
    }
    qvLockGuard g(gLock);
    gHolderOL = std::move(kept);
}

bool StringList::saveToFile(const std::string& fileName, ByRefString* error) const {
    return saveToFile(fileName, false, error);
}

bool StringList::saveToFile(const std::string& fileName, bool append, ByRefString* error) const {
    std::string charset = charsets::defaultCharset();
    std::vector<uint8_t> bytes;
    for (const auto& e : asArrayList()) {
        charsets::encode(orEmpty(e), charset, bytes);
        bytes.push_back('\r');
        bytes.push_back('\n');
    }
    // Without append, opening already empties an existing file, so a write that fails later does
    // not bring the old content back.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(fileName.c_str(), flags, 0666);
    if (fd < 0) {
        if (error)
            error->value = fileError(fileName, errno);
        return false;
    }
    if (!writeAll(fd, bytes.data(), bytes.size())) {
        // The reason is fetched before close, which may overwrite errno.
        if (error)
            error->value = fileError(fileName, errno);
        ::close(fd);
        return false;
    }
    // Some file systems report a failed write only at close, so its result decides success too.
    if (::close(fd) != 0) {
        if (error)
            error->value = fileError(fileName, errno);
        return false;
    }
    return true;
}

void StringList::setAt(std::optional<std::string> text, int32_t index) {
    qvLockGuard g(gLock);
    checkIndex(index);
    gHolderOL[static_cast<size_t>(index)] = std::move(text);
}

void StringList::setSize(int32_t size) {
    // Must precede the cast, which would turn -1 into an enormous size.
    if (size < 0)
        throw std::out_of_range("StringList.setSize: negative size " + std::to_string(size));
    qvLockGuard g(gLock);
    gHolderOL.resize(static_cast<size_t>(size));
}

void StringList::setText(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t at = text.find("\r\n", start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 2;
    }
    // "a\r\n\r\nb\r\n" splits into a, empty, b and empty, and only the last is dropped. A text
    // without CR LF is a single piece and stays even when empty, so "" adds one empty entry while
    // "\r\n" adds none.
    if (pieces.size() > 1) {
        while (!pieces.empty() && pieces.back().empty())
            pieces.pop_back();
    }
    for (auto p : pieces)
        add(std::string(p));
}

void StringList::setValueForName(std::string_view name, std::string_view value) {
    ByRefInt index;
    // Only the position is wanted here. The first entry with this name is replaced where it
    // stands, and later ones of the same name stay as they are.
    getValueForName(name, index);
    std::string entry = std::string(name) + "=" + std::string(value);
    if (index.value >= 0) {
        setAt(std::move(entry), index.value);
    } else {
        add(std::move(entry));
    }
}

}  // namespace qorvel::commons
