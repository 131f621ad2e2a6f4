// The rows of a list page assembled in one reused buffer and sent to the page's output in
// batches: the pieces a row is made of (fixed markup, numbers, escaped texts) are copied
// straight into the buffer, so that a fixed piece given as a literal costs a few moves instead
// of a library call, and the output sees one write per batch instead of one per row.
//
// Rows not yet sent go out on flush, and at the latest on destruction; other output of the page
// between rows must wait for a flush, or it lands before them. The text owns its buffer and
// refers to the output, which must outlive it. One thread at a time.
#pragma once

#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/fwContainer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qorvel::fw::pager2 {

class fwRowText {
public:
    // The rows go out once batchBytes are pending.
    explicit fwRowText(fwOutput& out, size_t batchBytes = kBatchBytes);
    ~fwRowText();
    fwRowText(const fwRowText&) = delete;
    fwRowText& operator=(const fwRowText&) = delete;

    // Inline so that a literal's length is known where it is copied.
    fwRowText& append(std::string_view text) {
        reserveMore(text.size());
        std::memcpy(gText.get() + gLength, text.data(), text.size());
        gLength += text.size();
        return *this;
    }
    fwRowText& append(char c) {
        reserveMore(1);
        gText[gLength++] = c;
        return *this;
    }
    // Decimal, "-" for a negative value.
    fwRowText& append(int64_t value) {
        reserveMore(20);
        char* at = gText.get() + gLength;
        gLength = static_cast<size_t>(put(at, value) - gText.get());
        return *this;
    }
    fwRowText& append(int32_t value) { return append(static_cast<int64_t>(value)); }
    // Page text escaped for the request's markup (qorvelComn::formatForHtml); absent adds
    // nothing.
    fwRowText& appendHtml(const fwBrowserLink& link, const std::optional<std::string>& text);

    // A whole row: the pieces (texts, chars, 32- or 64-bit integers in decimal) and a line end,
    // with one room check and the position kept in a register while they are copied.
    template <class... Pieces>
    void row(const Pieces&... pieces) {
        reserveMore((roomFor(pieces) + ... + 1));
        char* at = gText.get() + gLength;
        ((at = put(at, pieces)), ...);
        *at++ = '\n';
        gLength = static_cast<size_t>(at - gText.get());
        if (gLength >= gBatchBytes)
            flush();
    }
    // Ends a row made by append with a line end.
    void endRow() {
        append('\n');
        if (gLength >= gBatchBytes)
            flush();
    }
    // Sends the pending rows.
    void flush();
    // The pending text.
    [[nodiscard]] std::string_view view() const { return {gText.get(), gLength}; }

    // Large enough that the per-write cost of the output vanishes, small enough for the cache.
    static constexpr size_t kBatchBytes = 4096;

private:
    static size_t roomFor(std::string_view text) { return text.size(); }
    static size_t roomFor(char) { return 1; }
    static size_t roomFor(int64_t) { return 20; }
    static size_t roomFor(int32_t) { return 11; }
    static char* put(char* at, std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }
    static char* put(char* at, char c) {
        *at = c;
        return at + 1;
    }
    static char* put(char* at, int64_t value) {
        if (value < 0) {
            *at++ = '-';
            // In unsigned arithmetic, so that the most negative value has its magnitude.
            return putDecimal(at, 0 - static_cast<uint64_t>(value));
        }
        return putDecimal(at, static_cast<uint64_t>(value));
    }
    static char* put(char* at, int32_t value) { return put(at, static_cast<int64_t>(value)); }
    // Inline, two digits a step, written from the end: the library's general conversion is a
    // call that costs a list page more than all its fixed markup.
    static char* putDecimal(char* at, uint64_t value) {
        // Compares, not divisions: they do not wait for each other.
        static constexpr std::array<uint64_t, 19> kTens = [] {
            std::array<uint64_t, 19> tens{};
            uint64_t ten = 1;
            for (uint64_t& t : tens)
                t = ten *= 10;
            return tens;
        }();
        size_t digits = 1;
        while (digits < 20 && value >= kTens[digits - 1])
            ++digits;
        char* end = at + digits;
        // 32-bit steps where the value allows: they are the cheaper divisions.
        if (value <= UINT32_MAX)
            putPairs(end, static_cast<uint32_t>(value));
        else
            putPairs(end, value);
        return end;
    }

    // The digits of value, ending just before end.
    template <class Unsigned>
    static void putPairs(char* end, Unsigned value) {
        static constexpr char kPairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
        char* p = end;
        while (value >= 100) {
            const auto pair = static_cast<size_t>(value % 100) * 2;
            value /= 100;
            p -= 2;
            p[0] = kPairs[pair];
            p[1] = kPairs[pair + 1];
        }
        if (value >= 10) {
            p[-2] = kPairs[value * 2];
            p[-1] = kPairs[value * 2 + 1];
        } else {
            p[-1] = static_cast<char>('0' + value);
        }
    }

    void reserveMore(size_t more) {
        if (gCapacity - gLength < more)
            grow(more);
    }
    void grow(size_t more);

    fwOutput& gOut;
    size_t gBatchBytes;
    std::unique_ptr<char[]> gText;
    size_t gLength = 0;
    size_t gCapacity = 0;
};

}  // namespace qorvel::fw::pager2
