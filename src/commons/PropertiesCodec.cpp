/*
 * Converts between properties-file bytes and an ordered list of UTF-8 key and value pairs. When
 * reading, LineReader yields logical lines that are still escaped, parse cuts each into key and
 * value, and unescape decodes the halves through Utf16Sink. The cut comes before the decoding
 * because an escaped separator could not be told from a real one afterwards. When writing, format
 * passes each key and value through escape, and saveFile hands the finished text to the file
 * helper.
 */
#include "commons/PropertiesCodec.h"

#include "commons/SystemProperties.h"
#include "commons/qorvelComn_Dates.h"
#include "commons/qorvelComn_Files.h"
#include "commons/qorvelComn_Numbers.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qvClock.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <unordered_map>

namespace qorvel::commons {

namespace {

using qorvelComn::appendUtf8;
using qorvelComn::utf8Next;

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\f';
}

// Splits the input into logical lines: comments and blank lines dropped,
// continuation lines joined with their leading white space skipped.
class LineReader {
public:
    // Keeps a view, not a copy, so the input bytes must outlive the reader.
    explicit LineReader(std::string_view in) : in_(in) {}

    // Reads one logical line per call and leaves pos_ where the next call goes on. The line is
    // returned with its escapes intact; false means the input is used up.
    bool next(std::string& line) {
        line.clear();
        bool skipWhite = true;
        bool isComment = false;
        bool isNewLine = true;
        bool appendedLineBegin = false;
        bool precedingBackslash = false;
        while (true) {
            if (pos_ >= in_.size()) {
                if (line.empty() || isComment)
                    return false;
                // The input ended right after a continuation backslash. No line follows to join,
                // so it is dropped: "k=v\" gives "k=v".
                if (precedingBackslash)
                    line.pop_back();
                return true;
            }
            char c = in_[pos_++];
            if (skipWhite) {
                if (isWhite(c))
                    continue;
                // Blank lines are skipped, except right after a continuation: there
                // appendedLineBegin lets the line break through, and it ends the logical line.
                if (!appendedLineBegin && (c == '\r' || c == '\n'))
                    continue;
                skipWhite = false;
                appendedLineBegin = false;
            }
            if (isNewLine) {
                isNewLine = false;
                // Tested for the first non-blank character of a logical line. isNewLine stays
                // false across a continuation, so a "#" that opens a continued line is data.
                if (c == '#' || c == '!') {
                    isComment = true;
                    // Stops in front of the line break, so that the break reaches the branch below
                    // that resets the state for a new line.
                    while (pos_ < in_.size() && in_[pos_] != '\n' && in_[pos_] != '\r')
                        ++pos_;
                    continue;
                }
            }
            if (c != '\n' && c != '\r') {
                line.push_back(c);
                // Toggling tells odd runs of backslashes from even ones: one or three at the line
                // end continue the line, two are an escaped backslash and end it.
                precedingBackslash = (c == '\\') ? !precedingBackslash : false;
                continue;
            }
            if (isComment || line.empty()) {
                isComment = false;
                isNewLine = true;
                skipWhite = true;
                line.clear();
                continue;
            }
            // With CR LF the line is returned at the CR; the next call skips the remaining LF as a
            // blank line.
            if (!precedingBackslash)
                return true;
            // Backslash at the line end: continue on the next line.
            line.pop_back();
            skipWhite = true;
            appendedLineBegin = true;
            precedingBackslash = false;
            // The LF of a CR LF pair is consumed here, because with appendedLineBegin set it would
            // end the logical line at once.
            if (c == '\r' && pos_ < in_.size() && in_[pos_] == '\n')
                ++pos_;
        }
    }

private:
    std::string_view in_;
    size_t pos_ = 0;
};

// Collects UTF-16 units from \u escapes and Latin-1 characters into UTF-8.
class Utf16Sink {
public:
    explicit Utf16Sink(std::string& out) : out_(out) {}
    // A high surrogate is held in pendingHigh_ (0 means none) until the next unit shows whether it
    // forms a pair. D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    void unit(char32_t u) {
        if (pendingHigh_) {
            char32_t high = pendingHigh_;
            pendingHigh_ = 0;
            if (u >= 0xDC00 && u <= 0xDFFF) {
                appendUtf8(out_, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
                return;
            }
            // The held half had no partner and becomes U+FFFD; the current unit is then handled in
            // its own right and may itself be a high surrogate.
            appendUtf8(out_, 0xFFFD);
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            pendingHigh_ = u;
            return;
        }
        appendUtf8(out_, u);  // a lone low surrogate becomes U+FFFD
    }
    // Must be called after the last unit, or a high surrogate still held would vanish from the
    // output.
    void finish() {
        if (pendingHigh_)
            appendUtf8(out_, 0xFFFD);
        pendingHigh_ = 0;
    }

private:
    std::string& out_;
    char32_t pendingHigh_ = 0;
};

std::string unescape(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    Utf16Sink sink(out);
    size_t i = 0;
    while (i < in.size()) {
        char c = in[i++];
        if (c != '\\') {
            // Going through unsigned char keeps bytes from 0x80 up positive, so byte E9 becomes
            // U+00E9 where char is signed too.
            sink.unit(static_cast<unsigned char>(c));
            continue;
        }
        if (i >= in.size())
            break;  // a lone trailing backslash is dropped
        c = in[i++];
        switch (c) {
            case 'u': {
                // Checked before the loop, which reads four characters without testing the end
                // again.
                if (in.size() - i < 4)
                    throw PropertiesFormatError("Malformed \\uxxxx encoding.");
                char32_t v = 0;
                for (int k = 0; k < 4; ++k) {
                    int h = qorvel::commons::qorvelComn::hexDigitValueAscii(in[i++]);
                    if (h < 0)
                        throw PropertiesFormatError("Malformed \\uxxxx encoding.");
                    v = (v << 4) | static_cast<char32_t>(h);
                }
                sink.unit(v);
                break;
            }
            case 't':
                sink.unit('\t');
                break;
            case 'r':
                sink.unit('\r');
                break;
            case 'n':
                sink.unit('\n');
                break;
            case 'f':
                sink.unit('\f');
                break;
            default:
                // Before any other character the backslash is simply dropped: "\=" gives "=" and
                // "\z" gives "z".
                sink.unit(static_cast<unsigned char>(c));
                break;
        }
    }
    sink.finish();
    return out;
}

const char kHex[] = "0123456789ABCDEF";

void appendUnitEscape(std::string& out, char32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(kHex[(unit >> shift) & 0xF]);
}

// \uXXXX for a code point, as a surrogate pair above U+FFFF.
void appendCodePointEscape(std::string& out, char32_t cp) {
    // The reverse of Utf16Sink's pairing: U+1F600 less 0x10000 is 0xF600, whose upper part 0x3D
    // gives D83D and whose low ten bits 0x200 give DE00.
    if (cp > 0xFFFF) {
        cp -= 0x10000;
        appendUnitEscape(out, 0xD800 + (cp >> 10));
        appendUnitEscape(out, 0xDC00 + (cp & 0x3FF));
    } else {
        appendUnitEscape(out, cp);
    }
}

std::string lineSeparator() {
    auto sep = SystemProperties::get("line.separator");
    return sep ? *sep : std::string("\n");
}

void appendComment(std::string& out, std::string_view comment, const std::string& nl) {
    out.push_back('#');
    size_t p = 0;
    while (p < comment.size()) {
        char32_t c = utf8Next(comment, p);
        if (c == '\r' || c == '\n') {
            out += nl;
            // CR LF counts as one break; otherwise it would produce an extra comment line.
            if (c == '\r' && p < comment.size() && comment[p] == '\n')
                ++p;
            // Each new line needs a comment mark or parse would read it as an entry. A line that
            // already starts with "#" or "!" gets no second one.
            if (p == comment.size() || (comment[p] != '#' && comment[p] != '!'))
                out.push_back('#');
        } else if (c > 0xFF) {
            appendCodePointEscape(out, c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out += nl;
}

}  // namespace

PropertiesCodec::Entries PropertiesCodec::parse(std::string_view bytes) {
    Entries entries;
    // Maps each decoded key to its position in entries, so a repeated key is found without a
    // search.
    std::unordered_map<std::string, size_t> index;
    LineReader reader(bytes);
    std::string line;
    while (reader.next(line)) {
        size_t limit = line.size();
        size_t keyLen = 0;
        size_t valueStart = limit;
        bool hasSep = false;
        bool precedingBackslash = false;
        // Finds the raw key's end at the first unescaped "=", ":" or blank. In "a\=b=c" the first
        // "=" is escaped, so the raw key is "a\=b" and the value "c". Without a separator
        // valueStart stays at the line's end and the value is empty.
        while (keyLen < limit) {
            char c = line[keyLen];
            if ((c == '=' || c == ':') && !precedingBackslash) {
                valueStart = keyLen + 1;
                hasSep = true;
                break;
            }
            if (isWhite(c) && !precedingBackslash) {
                valueStart = keyLen + 1;
                break;
            }
            precedingBackslash = (c == '\\') ? !precedingBackslash : false;
            ++keyLen;
        }
        // Skips blanks and at most one "=" or ":" before the value: "k = = v" gives the value "=
        // v".
        while (valueStart < limit) {
            char c = line[valueStart];
            if (!isWhite(c)) {
                if (!hasSep && (c == '=' || c == ':'))
                    hasSep = true;
                else
                    break;
            }
            ++valueStart;
        }
        std::string_view lv(line);
        std::string key = unescape(lv.substr(0, keyLen));
        std::string value = unescape(lv.substr(valueStart));
        // entries.size() is the position a new key is about to take. The lines a=1, b=2, a=3 give
        // a=3, b=2, with a still first.
        auto [it, inserted] = index.try_emplace(key, entries.size());
        if (inserted)
            entries.emplace_back(std::move(key), std::move(value));
        else
            entries[it->second].second = std::move(value);
    }
    return entries;
}

PropertiesCodec::Entries PropertiesCodec::loadFile(const std::string& path) {
    return loadRegularFile(path, kDefaultMaxFileBytes);
}

PropertiesCodec::Entries PropertiesCodec::loadRegularFile(const std::string& path,
                                                          size_t maxBytes) {
    return parse(qorvelComn::loadRegularFileBytes(path, maxBytes));
}

std::string PropertiesCodec::escape(std::string_view utf8, bool isKey) {
    std::string out;
    out.reserve(utf8.size() + 8);
    size_t p = 0;
    bool first = true;
    while (p < utf8.size()) {
        char32_t c = utf8Next(utf8, p);
        switch (c) {
            case ' ':
                // An unescaped blank would end a key, and parse skips blanks in front of a value.
                // Later blanks in a value are kept as they are, since the skipping stops at the
                // first backslash.
                if (first || isKey)
                    out.push_back('\\');
                out.push_back(' ');
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\f':
                out += "\\f";
                break;
            case '=':
            case ':':
            case '#':
            case '!':
            case '\\':
                out.push_back('\\');
                out.push_back(static_cast<char>(c));
                break;
            default:
                if (c < 0x20 || c > 0x7E)
                    appendCodePointEscape(out, c);
                else
                    out.push_back(static_cast<char>(c));
        }
        first = false;
    }
    return out;
}

std::string PropertiesCodec::format(const Entries& entries,
                                    const std::optional<std::string>& comment, int64_t nowMs) {
    const std::string nl = lineSeparator();
    std::string out;
    if (comment)
        appendComment(out, *comment, nl);
    out.push_back('#');
    out += qorvelComn::standardDateText(nowMs);
    out += nl;
    for (const auto& [key, value] : entries) {
        out += escape(key, true);
        out.push_back('=');
        out += escape(value, false);
        out += nl;
    }
    return out;
}

void PropertiesCodec::saveFile(const std::string& path, const Entries& entries,
                               const std::optional<std::string>& comment,
                               std::optional<int64_t> nowMs) {
    if (!nowMs) {
        nowMs = qvClock::system()->currentTimeMillis();
    }
    // The whole text is built before the file is touched, so a failure while formatting leaves the
    // existing file as it was.
    const std::string data = format(entries, comment, *nowMs);

    qorvelComn::replaceFileContent(path, data);
}

// Searches from the front and appends when nothing matches, which keeps keys unique and existing
// entries in their order.
void PropertiesCodec::put(Entries& entries, std::string key, std::string value) {
    for (auto& e : entries) {
        if (e.first == key) {
            e.second = std::move(value);
            return;
        }
    }
    entries.emplace_back(std::move(key), std::move(value));
}

// Returns a copy of the value, which stays valid when the entries change later.
std::optional<std::string> PropertiesCodec::get(const Entries& entries, std::string_view key) {
    for (const auto& e : entries)
        if (e.first == key)
            return e.second;
    return std::nullopt;
}

namespace qorvelComn {

PropertiesCodec::Entries loadPropertiesFromFile(const std::string& path) {
    return PropertiesCodec::loadFile(path);
}

void savePropertiesToFile(const PropertiesCodec::Entries& properties, const std::string& path) {
    // No comment and no time are passed, so the file starts with the date line for the current
    // time.
    PropertiesCodec::saveFile(path, properties);
}

}  // namespace qorvelComn

}  // namespace qorvel::commons
