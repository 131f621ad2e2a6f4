// Character-set conversion of the byte string and the string list: UTF-8 text to and from
// bytes in a named set. Unknown names raise UnsupportedEncodingException; unmappable
// characters encode as the set's replacement ("?"), undecodable bytes decode as U+FFFD.
#pragma once

#include "commons/qorvelError.h"
#include "commons/qorvelException.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::commons {

// A character-set name the platform does not know; the message is the name.
class UnsupportedEncodingException : public qorvelException {
public:
    using qorvelException::qorvelException;
};

// Unchecked error wrapping an UnsupportedEncodingException.
class UnsupportedEncodingError : public qorvelError {
public:
    using qorvelError::qorvelError;
};

namespace charsets {

// The platform's default set: the "file.encoding" property, UTF-8 when it names no known set.
std::string defaultCharset();
void encode(std::string_view utf8, std::string_view charset, std::vector<uint8_t>& out);
std::string decode(const uint8_t* bytes, size_t n, std::string_view charset);
// UTF-8 text to UTF-16 code units (invalid sequences give U+FFFD).
std::u16string toUtf16(std::string_view utf8);
// UTF-16 code units to UTF-8 (lone surrogates give U+FFFD).
std::string fromUtf16(std::u16string_view units);

}  // namespace charsets
}  // namespace qorvel::commons
