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

#include <charconv>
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
        gLength += static_cast<size_t>(std::to_chars(at, at + 20, value).ptr - at);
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
    static constexpr size_t kBatchBytes = 16384;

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
    static char* put(char* at, int64_t value) { return std::to_chars(at, at + 20, value).ptr; }
    static char* put(char* at, int32_t value) { return std::to_chars(at, at + 11, value).ptr; }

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
