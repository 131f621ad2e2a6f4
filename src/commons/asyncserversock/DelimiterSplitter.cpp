#include "commons/asyncserversock/DelimiterSplitter.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qorvel::asyncserversock {

using commons::qvBString;

DelimiterSet::DelimiterSet(const std::vector<qvBString>& delimiters) {
    int first = -1;
    bool oneFirst = true;
    for (const auto& d : delimiters) {
        std::vector<uint8_t> bytes;
        if (d.getContentLength() > 0)
            bytes.assign(d.getBuffer()->begin(), d.getBuffer()->begin() + d.getContentLength());
        if (!bytes.empty()) {
            gFirstBytes[bytes[0]] = true;
            gMaxLength = std::max(gMaxLength, bytes.size());
            if (first == -1)
                first = bytes[0];
            else if (first != bytes[0])
                oneFirst = false;
        }
        gDelims.push_back(std::move(bytes));
    }
    gCommonFirst = oneFirst ? first : -1;
}

DelimiterSplitter::DelimiterSplitter(std::shared_ptr<const DelimiterSet> delimiters,
                                     bool passDelimiter, size_t maxUndelimitedBytes)
    : gSet(std::move(delimiters)), gPass(passDelimiter), gMax(maxUndelimitedBytes) {}

DelimiterSplitter::Match DelimiterSplitter::matchAt(size_t delim, size_t pos) const {
    const auto& d = gSet->at(delim);
    if (d.empty())
        return Match::None;
    if (d.size() == 1)
        return gView[pos] == d[0] ? Match::Full : Match::None;
    size_t avail = gViewSize - pos;
    size_t n = std::min(avail, d.size());
    if (std::memcmp(gView + pos, d.data(), n) != 0)
        return Match::None;
    return n == d.size() ? Match::Full : Match::Partial;
}

void DelimiterSplitter::deliver(size_t from, size_t to, const TokenSink& sink) {
    const uint8_t* first = gView + from;
    const uint8_t* last = gView + to;
    // The last token's storage serves again when the sink kept no reference to it; the fence
    // orders a release of the last reference on another thread before the new bytes.
    if (gSpare && gSpare.use_count() == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
        gSpare->assign(first, last);
    } else {
        gSpare = std::make_shared<std::vector<uint8_t>>(first, last);
    }
    sink(qvBString(gSpare, static_cast<int32_t>(to - from)));
    // A large token's storage is not kept for the small ones that follow.
    if (gSpare->capacity() > kMaxSpareBytes)
        gSpare.reset();
}

bool DelimiterSplitter::resolvePending(const TokenSink& sink) {
    bool undecided = false;
    for (size_t i = gPendingBest + 1; i < gSet->count(); ++i) {
        Match m = matchAt(i, gPendingPos);
        if (m == Match::Full)
            gPendingBest = i;
    }
    // A still-incomplete rival listed after the best complete one could yet win.
    for (size_t i = gPendingBest + 1; i < gSet->count() && !undecided; ++i)
        undecided = matchAt(i, gPendingPos) == Match::Partial;
    if (undecided)
        return false;
    size_t end = gPendingPos + gSet->at(gPendingBest).size();
    if (!gPendingDelivered)
        deliver(gPendingTokenStart, end, sink);
    gHead = std::max(gHead, end);
    gScan = gHead;
    gPending = false;
    return true;
}

void DelimiterSplitter::keepUndelivered(bool fromInput) {
    size_t cut = gHead;
    if (gPending)
        cut = std::min({cut, gPendingPos, gPendingTokenStart});
    if (fromInput) {
        // The bytes were searched where they arrived; only the undecided tail is kept.
        gBuf.assign(gView + cut, gView + gViewSize);
    } else if (cut == gBuf.size() || (cut >= 65536 && cut >= gBuf.size() / 2)) {
        // Drops the delivered front once it is large, so the buffer never grows with the
        // stream.
        gBuf.erase(gBuf.begin(), gBuf.begin() + static_cast<ptrdiff_t>(cut));
    } else {
        return;
    }
    gHead -= cut;
    gScan = gScan > cut ? gScan - cut : 0;
    if (gPending) {
        gPendingPos -= cut;
        gPendingTokenStart -= cut;
    }
}

bool DelimiterSplitter::feed(const uint8_t* data, size_t len, const TokenSink& sink) {
    // With nothing kept from earlier reads the bytes are searched where they are.
    const bool fromInput = gBuf.empty();
    if (fromInput) {
        gView = data;
        gViewSize = len;
    } else {
        gBuf.insert(gBuf.end(), data, data + len);
        gView = gBuf.data();
        gViewSize = gBuf.size();
    }
    const DelimiterSet& set = *gSet;
    if (set.maxLength() == 0) {
        keepUndelivered(fromInput);
        return pendingBytes() <= gMax;
    }
    for (;;) {
        if (gPending && !resolvePending(sink))
            break;
        // Earliest position where a delimiter matches completely or runs past the end.
        size_t end = gViewSize;
        size_t pos = gScan;
        bool found = false;
        bool anyFull = false;
        size_t best = 0;
        bool rivals = false;
        while (pos < end) {
            if (set.commonFirstByte() >= 0) {
                const void* hit = std::memchr(gView + pos, set.commonFirstByte(), end - pos);
                if (hit == nullptr) {
                    pos = end;
                    break;
                }
                pos = static_cast<size_t>(static_cast<const uint8_t*>(hit) - gView);
            } else if (!set.startsWith(gView[pos])) {
                ++pos;
                continue;
            }
            for (size_t i = 0; i < set.count(); ++i) {
                Match m = matchAt(i, pos);
                if (m == Match::None)
                    continue;
                found = true;
                if (m == Match::Full) {
                    anyFull = true;
                    best = i;
                    rivals = false;
                } else {
                    // Incomplete; a rival when listed after the best complete one so far.
                    rivals = true;
                }
            }
            if (found)
                break;
            ++pos;
        }
        if (!found) {
            gScan = end;
            break;
        }
        if (!anyFull) {
            // Only an incomplete delimiter here: nothing is decided before more bytes arrive.
            gScan = pos;
            break;
        }
        if (!rivals) {
            deliver(gHead, gPass ? pos + set.at(best).size() : pos, sink);
            gHead = pos + set.at(best).size();
            gScan = gHead;
            continue;
        }
        gPending = true;
        gPendingPos = pos;
        gPendingBest = best;
        gPendingTokenStart = gHead;
        gPendingDelivered = !gPass;
        if (!gPass) {
            deliver(gHead, pos, sink);
            gHead = pos + set.at(best).size();
        }
    }
    keepUndelivered(fromInput);
    return pendingBytes() <= gMax;
}

}  // namespace qorvel::asyncserversock
