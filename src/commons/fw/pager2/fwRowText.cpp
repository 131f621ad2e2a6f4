#include "commons/fw/pager2/fwRowText.h"

#include "commons/qorvelComn_Values.h"

#include <algorithm>

namespace qorvel::fw::pager2 {

fwRowText::fwRowText(fwOutput& out, size_t batchBytes)
    : gOut(out),
      gBatchBytes(std::max<size_t>(batchBytes, 1)),
      // Room for a batch and the row that crosses its end.
      gText(std::make_unique<char[]>(gBatchBytes + 1024)),
      gCapacity(gBatchBytes + 1024) {}

fwRowText::~fwRowText() {
    try {
        flush();
    } catch (...) {
        // A destructor cannot report it; an output that failed fails the page's next write too.
    }
}

void fwRowText::flush() {
    if (gLength == 0)
        return;
    // Emptied first: a failing write does not send the same rows again.
    const size_t length = gLength;
    gLength = 0;
    gOut.write(std::string_view(gText.get(), length));
}

fwRowText& fwRowText::appendHtml(const fwBrowserLink& link,
                                 const std::optional<std::string>& text) {
    if (text)
        append(std::string_view(commons::qorvelComn::formatForHtml(&link, text)));
    return *this;
}

void fwRowText::grow(size_t more) {
    // Doubling keeps the copies of a long row linear in its length.
    const size_t capacity = std::max(gCapacity * 2, gLength + more);
    auto text = std::make_unique<char[]>(capacity);
    std::memcpy(text.get(), gText.get(), gLength);
    gText = std::move(text);
    gCapacity = capacity;
}

}  // namespace qorvel::fw::pager2
