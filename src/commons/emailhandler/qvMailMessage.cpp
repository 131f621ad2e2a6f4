/*
 * Checks addresses and subjects and renders a mail as header lines, a blank line and the body,
 * with CR LF line ends. Parsing splits an address into name and user@host, and headerText joins
 * them again when build writes the headers. Line breaks are refused in addresses and subjects,
 * because one there would start a new header line. Header text outside printable ASCII becomes
 * encoded words, while the body keeps its bytes apart from line ends.
 */
#include "commons/emailhandler/qvMailMessage.h"

#include <cstring>
#include <ctime>

namespace qorvel::emailhandler {

namespace {

// Header lines stay well below the 998-byte limit; encoded words carry at most this much.
constexpr size_t kPlainSubjectMax = 900;
// 45 bytes give 60 base64 characters; with the 12 of "=?UTF-8?B?" and "?=" a word has 72, under
// the limit of 75 in RFC 2047.
constexpr size_t kEncodedChunkBytes = 45;

bool hasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool isPlainAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x7f)
            return false;
    return true;
}

std::string_view trimBlanks(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string base64(std::string_view in) {
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts to uint8_t keep bytes above 0x7F from being sign-extended into the other bits.
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6)
            out += kAlphabet[(v >> k) & 63];
    }
    // One or two bytes are left over and padded to four characters: "M" gives "TQ==" and "Ma"
    // gives "TWE=".
    if (i < in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        if (i + 1 < in.size())
            v |= uint8_t(in[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// RFC 2047 "B" encoded words, split on UTF-8 character boundaries and folded.
std::string encodedWords(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = std::min(text.size(), i + kEncodedChunkBytes);
        // Steps back while the next word would start with a UTF-8 continuation byte. After 44
        // ASCII bytes, a two-byte character does not fit and moves whole to the next word. The
        // bound i + 1 guarantees progress on malformed text.
        while (end < text.size() && end > i + 1 && (uint8_t(text[end]) & 0xC0) == 0x80)
            --end;
        // Decoders drop the white space between adjacent encoded words, so the fold does not show
        // up in the text.
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + base64(text.substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

// Judges addr alone; text is the whole input, quoted in the error message.
void checkAddrSpec(std::string_view text, std::string_view addr) {
    auto fail = [&](const std::string& why) {
        throw qvMailException("Invalid address \"" + std::string(text) + "\": " + why);
    };
    if (addr.empty())
        fail("empty address");
    for (unsigned char c : addr) {
        if (c <= 0x20 || c >= 0x7f)
            fail("illegal character in address");
        // strchr would also match a zero byte, but the test above has already refused it.
        if (std::strchr("<>()[],;:\\\"", c))
            fail("illegal character in address");
    }
    const size_t at = addr.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == addr.size() ||
        addr.find('@', at + 1) != std::string_view::npos)
        fail("expected one user@host");
}

// Fixed English names, since mail dates must not follow the process locale.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

qvMailAddress qvMailAddress::parse(std::string_view text) {
    if (hasLineBreak(text))
        throw qvMailException("Line break in mail address");
    const std::string_view t = trimBlanks(text);
    qvMailAddress a;
    const size_t lt = t.find('<');
    if (lt == std::string_view::npos) {
        checkAddrSpec(text, t);
        a.addrSpec = std::string(t);
        return a;
    }
    const size_t gt = t.find('>', lt);
    // The closing bracket must be the last character, so "Ann <ann@host> x" is refused.
    if (gt == std::string_view::npos || gt + 1 != t.size())
        throw qvMailException("Invalid address \"" + std::string(text) +
                              "\": unclosed or trailing <>");
    std::string_view name = trimBlanks(t.substr(0, lt));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    // headerText puts the name back between quotes without escaping, so a quote or backslash
    // inside would break the header.
    if (name.find_first_of("\"\\") != std::string_view::npos)
        throw qvMailException("Invalid address \"" + std::string(text) + "\": quote in name");
    const std::string_view addr = t.substr(lt + 1, gt - lt - 1);
    checkAddrSpec(text, addr);
    a.displayName = std::string(name);
    a.addrSpec = std::string(addr);
    return a;
}

std::string qvMailAddress::headerText() const {
    if (displayName.empty())
        return addrSpec;
    // Encoded words stay unquoted, because decoders do not interpret them inside a quoted string.
    const std::string name =
        isPlainAscii(displayName) ? "\"" + displayName + "\"" : encodedWords(displayName);
    return name + " <" + addrSpec + ">";
}

void qvMailMessage::setSubject(std::string_view subject) {
    if (hasLineBreak(subject))
        throw qvMailException("Line break in mail subject");
    gSubject = std::string(subject);
}

std::string qvMailMessage::rfc5322Date(int64_t epochMs) {
    // Division rounds toward zero, so a negative time with a remainder needs one second less:
    // -1500 ms gives -2, not -1.
    std::time_t secs = static_cast<std::time_t>(epochMs / 1000 - (epochMs % 1000 < 0 ? 1 : 0));
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    // The sign is split off so that hours and minutes are both positive: -12600 s is -210 minutes,
    // printed as "-0330".
    long off = tm.tm_gmtoff / 60;
    const char sign = off < 0 ? '-' : '+';
    if (off < 0)
        off = -off;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, sign, off / 60, off % 60);
    return buf;
}

std::string qvMailMessage::crlfLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            // Skips the LF of a CR LF pair, which would otherwise count as a second line break.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string qvMailMessage::build() const {
    if (gFrom.addrSpec.empty())
        throw qvMailException("Mail has no sender");
    if (gTo.empty())
        throw qvMailException("Mail has no recipients");
    std::string to;
    // Each further recipient goes on a folded line of its own, which keeps a long list from making
    // one overlong line.
    for (const qvMailAddress& a : gTo)
        to += (to.empty() ? "" : ",\r\n ") + a.headerText();
    // A long ASCII subject is encoded too, because encodedWords folds its output and a plain
    // subject stays on one line.
    const bool plainSubject = isPlainAscii(gSubject) && gSubject.size() <= kPlainSubjectMax;
    std::string m;
    m += "Date: " + rfc5322Date(gSentDateMs) + "\r\n";
    m += "From: " + gFrom.headerText() + "\r\n";
    m += "To: " + to + "\r\n";
    m += "Subject: " + (plainSubject ? gSubject : encodedWords(gSubject)) + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: 8bit\r\n";
    m += "\r\n";
    m += crlfLines(gBody);
    return m;
}

}  // namespace qorvel::emailhandler
