/*
 * Converts UTF-8 text to bytes in a named character set and back. Encoding and decoding first sort
 * the name: the usual spellings of UTF-8 and ISO-8859-1 are handled by plain loops, and other
 * names go to an ICU converter with UTF-16 as the step between. That converter is opened for the
 * one call and closed when it ends, so no state is kept between calls. A name that ICU cannot open
 * raises UnsupportedEncodingException.
 */
#include "commons/qvBString_Charsets.h"

#include "commons/SystemProperties.h"
#include "commons/qorvelComn_Strings.h"

#include <unicode/ucnv.h>

#include <memory>

namespace qorvel::commons::charsets {

namespace {

enum class Fast { None, Latin1, Utf8 };

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upperAscii(std::string_view s) {
    std::string u(s);
    for (char& c : u) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    return u;
}

Fast fastKind(std::string_view name) {
    std::string u = upperAscii(name);
    if (u == "UTF-8" || u == "UTF8")
        return Fast::Utf8;
    if (u == "ISO-8859-1" || u == "ISO8859_1" || u == "ISO8859-1" || u == "LATIN1")
        return Fast::Latin1;
    // None does not mean unknown: a spelling outside these lists, such as "latin-1", is still
    // tried with ICU.
    return Fast::None;
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open(std::string_view name) {
    UErrorCode status = U_ZERO_ERROR;
    // ucnv_open needs a terminated string, which a string_view does not promise.
    std::string n(name);
    if (n.empty())
        throw UnsupportedEncodingException(n);
    Converter c(ucnv_open(n.c_str(), &status));
    if (U_FAILURE(status) || !c)
        throw UnsupportedEncodingException(n);
    return c;
}

}  // namespace

std::string defaultCharset() {
    auto configured = SystemProperties::get("file.encoding");
    if (configured && !configured->empty()) {
        if (fastKind(*configured) != Fast::None)
            return *configured;
        // The converter is opened only to test the name. An unknown configured name thus falls
        // back to UTF-8 here instead of failing later in each conversion that uses the default.
        UErrorCode status = U_ZERO_ERROR;
        UConverter* c = ucnv_open(configured->c_str(), &status);
        if (c)
            ucnv_close(c);
        if (U_SUCCESS(status) && c)
            return *configured;
    }
    return "UTF-8";
}

std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = qorvelComn::utf8Next(utf8, pos);
        // Code points above U+FFFF need a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
        // upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string fromUtf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        // Joins a pair only when a low surrogate follows, and the length test keeps a high
        // surrogate at the very end from reading past the text. D83D DE00 becomes U+1F600 again.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        qorvelComn::appendUtf8(out, u);
    }
    return out;
}

// Appends to out; what it already holds stays in front.
void encode(std::string_view utf8, std::string_view charset, std::vector<uint8_t>& out) {
    switch (fastKind(charset)) {
        case Fast::Utf8: {
            // Re-encode so that malformed input comes out as U+FFFD.
            std::string clean;
            size_t pos = 0;
            while (pos < utf8.size())
                qorvelComn::appendUtf8(clean, qorvelComn::utf8Next(utf8, pos));
            out.insert(out.end(), clean.begin(), clean.end());
            return;
        }
        case Fast::Latin1: {
            size_t pos = 0;
            while (pos < utf8.size()) {
                char32_t cp = qorvelComn::utf8Next(utf8, pos);
                // ISO-8859-1 ends at U+00FF, so the euro sign (U+20AC) becomes "?".
                out.push_back(cp <= 0xFF ? static_cast<uint8_t>(cp) : static_cast<uint8_t>('?'));
            }
            return;
        }
        case Fast::None:
            break;
    }
    Converter c = open(charset);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setSubstChars(c.get(), "?", 1, &status);
    // ICU calls do nothing when the status they are given already holds a failure, so a set that
    // refuses "?" as its substitute would otherwise stop the conversion below.
    status = U_ZERO_ERROR;
    std::u16string units = toUtf16(utf8);
    // A first pass without a target only measures the length. ICU reports that as
    // U_BUFFER_OVERFLOW_ERROR, which is therefore the expected status here.
    int32_t need =
        ucnv_fromUChars(c.get(), nullptr, 0, reinterpret_cast<const UChar*>(units.data()),
                        static_cast<int32_t>(units.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return;
    std::string buf(static_cast<size_t>(need), '\0');
    status = U_ZERO_ERROR;
    // The buffer has exactly the measured size, leaving no room for a terminator; ICU treats that
    // as a warning, not a failure.
    ucnv_fromUChars(c.get(), buf.data(), need, reinterpret_cast<const UChar*>(units.data()),
                    static_cast<int32_t>(units.size()), &status);
    out.insert(out.end(), buf.begin(), buf.end());
}

std::string decode(const uint8_t* bytes, size_t n, std::string_view charset) {
    switch (fastKind(charset)) {
        case Fast::Utf8: {
            std::string_view in(reinterpret_cast<const char*>(bytes), n);
            std::string out;
            out.reserve(n);
            size_t pos = 0;
            while (pos < in.size())
                qorvelComn::appendUtf8(out, qorvelComn::utf8Next(in, pos));
            return out;
        }
        case Fast::Latin1: {
            std::string out;
            out.reserve(n);
            // Each byte value is its own code point, so E9 becomes U+00E9 and takes two bytes in
            // the UTF-8 result.
            for (size_t i = 0; i < n; ++i)
                qorvelComn::appendUtf8(out, bytes[i]);
            return out;
        }
        case Fast::None:
            break;
    }
    Converter c = open(charset);
    UErrorCode status = U_ZERO_ERROR;
    std::u16string units(n * 2 + 2, u'\0');
    int32_t len = ucnv_toUChars(
        c.get(), reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()),
        reinterpret_cast<const char*>(bytes), static_cast<int32_t>(n), &status);
    if (U_FAILURE(status))
        return std::string();
    // Cuts the unused zero units, which would otherwise end up as NUL characters in the text.
    units.resize(static_cast<size_t>(len));
    return fromUtf16(units);
}

}  // namespace qorvel::commons::charsets
