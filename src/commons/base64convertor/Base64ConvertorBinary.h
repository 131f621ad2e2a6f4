// Base64 codec over byte strings, standard RFC 4648 alphabet with "=" padding.
//
// Encoding gives exactly the RFC 4648 text on one line. Decoding is lenient: characters outside
// the alphabet and "=" are skipped, "=" counts as the value 0 wherever it stands, the padding
// of each block of four decides how many bytes that block gives (one when its third and fourth
// characters are "=", two when only its fourth is), and one to three characters left after the
// last whole block are dropped with an internal-error report. Blocks after a padded one are
// decoded too.
//
// The bit-text operations (texts of the characters 0 and 1, most significant digit first) are
// part of the interface; the encoder and decoder themselves work on whole values.
//
// Stateless: every operation may run on any thread. Results are new objects owned by the
// caller. Problems are reported through qorvelComn::showInternalError and the operation goes
// on; only ConvertBinaryBigEndian6BitsToBase64Char raises (for a text that is no base-2 number).
#pragma once

#include "commons/StringList.h"
#include "commons/qvBString.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::base64convertor {

class Base64ConvertorBinary {
public:
    Base64ConvertorBinary() = default;

    // The 6-digit bit text of an alphabet character ("=" gives 000000); any other character
    // is reported and gives the empty text.
    [[nodiscard]] static std::string ConvertBase64CharToBinaryBigEndian6Bits(char16_t c);
    // The lines joined without separators, then decoded as one text.
    [[nodiscard]] static commons::qvBString ConvertBase64ToData(const commons::StringList& lines);
    [[nodiscard]] static commons::qvBString ConvertBase64ToData(std::string_view text);
    // One block of four characters, through its bit text: one to three bytes.
    [[nodiscard]] static commons::qvBString ConvertBase64ToDataBatch(char16_t c1, char16_t c2,
                                                                     char16_t c3, char16_t c4);
    // The alphabet character of a base-2 text of value 0..63; another value is reported and
    // gives a blank. A text that is no 32-bit base-2 number throws NumberFormatError.
    [[nodiscard]] static char16_t ConvertBinaryBigEndian6BitsToBase64Char(std::string_view bits);
    // Value of a bit text after trimming codes 0..32 at both ends; weights double per digit in
    // wrapping 32-bit arithmetic. A character other than 0 and 1 is reported ("invalid bit")
    // and counts as the digit to its right (0 when it is the last).
    [[nodiscard]] static int32_t ConvertBinaryStringToCardinal(std::string_view bits);
    [[nodiscard]] static std::string ConvertDataToBase64(const commons::qvBString& data);
    // The four characters of three bytes through their bit text, never padded.
    [[nodiscard]] static std::string ConvertDataToBase64Batch(int8_t b1, int8_t b2, int8_t b3);
    // The alphabet characters and "=" of the text, in order.
    [[nodiscard]] static std::string removeNonBase64CharsFromString(std::string_view text);

    // The decoder on plain bytes (the road ConvertBase64ToData takes).
    [[nodiscard]] static std::vector<uint8_t> decodeToBytes(std::string_view text);
    [[nodiscard]] static std::string encodeBytes(std::span<const uint8_t> bytes);
};

}  // namespace qorvel::base64convertor
