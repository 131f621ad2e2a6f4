#include "commons/asyncserversock/DelimiterSplitter.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qorvel::asyncserversock {

using commons::qvBString;

DelimiterSet::DelimiterSet(const std::vector<qvBString>& delimiters) {
    int first = -1;
    bool oneFirst = true;
    size_t matchable = 0;
    for (const auto& d : delimiters) {
        std::vector<uint8_t> bytes;
        if (d.getContentLength() > 0)
            bytes.assign(d.getBuffer()->begin(), d.getBuffer()->begin() + d.getContentLength());
        if (!bytes.empty()) {
            ++matchable;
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
    if (matchable == 1 && gMaxLength == 1)
        gOnlyByte = first;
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

qvBString DelimiterSplitter::token(std::span<const uint8_t> bytes) {
    // The last token's storage serves again when the sink kept no reference to it; the fence
    // orders a release of the last reference on another thread before the new bytes.
    if (gSpare && gSpare.use_count() == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
        gSpare->assign(bytes.begin(), bytes.end());
    } else {
        gSpare = std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end());
    }
    qvBString made(gSpare, static_cast<int32_t>(bytes.size()));
    // A large token's storage is not kept for the small ones that follow (so a kept spare is
    // never larger than that either).
    if (bytes.size() > kMaxSpareBytes)
        gSpare.reset();
    return made;
}

bool DelimiterSplitter::resolvePending(bool& delivered, size_t& from, size_t& to) {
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
    delivered = !gPendingDelivered;
    from = gPendingTokenStart;
    to = end;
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

void DelimiterSplitter::start(const uint8_t* data, size_t len) {
    // With nothing kept from earlier reads the bytes are searched where they are.
    gFromInput = gBuf.empty();
    if (gFromInput) {
        gView = data;
        gViewSize = len;
    } else {
        gBuf.insert(gBuf.end(), data, data + len);
        gView = gBuf.data();
        gViewSize = gBuf.size();
    }
}

bool DelimiterSplitter::finish() {
    keepUndelivered(gFromInput);
    return pendingBytes() <= gMax;
}

bool DelimiterSplitter::nextToken(std::span<const uint8_t>& bytes) {
    const DelimiterSet& set = *gSet;
    if (set.maxLength() == 0)
        return false;
    const auto token = [&](size_t from, size_t to) {
        bytes = std::span<const uint8_t>(gView + from, to - from);
        return true;
    };
    if (set.onlyByte() >= 0) {
        // One delimiter of one byte: it ends a token wherever it is found, with no rival.
        const void* hit = std::memchr(gView + gScan, set.onlyByte(), gViewSize - gScan);
        if (hit == nullptr) {
            gScan = gViewSize;
            return false;
        }
        const size_t from = gHead;
        const auto pos = static_cast<size_t>(static_cast<const uint8_t*>(hit) - gView);
        gHead = gScan = pos + 1;
        return token(from, gPass ? gHead : pos);
    }
    for (;;) {
        if (gPending) {
            bool delivered = false;
            size_t from = 0, to = 0;
            if (!resolvePending(delivered, from, to))
                return false;
            if (delivered)
                return token(from, to);
        }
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
            return false;
        }
        if (!anyFull) {
            // Only an incomplete delimiter here: nothing is decided before more bytes arrive.
            gScan = pos;
            return false;
        }
        const size_t from = gHead;
        if (!rivals) {
            gHead = pos + set.at(best).size();
            gScan = gHead;
            return token(from, gPass ? gHead : pos);
        }
        gPending = true;
        gPendingPos = pos;
        gPendingBest = best;
        gPendingTokenStart = gHead;
        gPendingDelivered = !gPass;
        if (!gPass) {
            gHead = pos + set.at(best).size();
            return token(from, pos);
        }
    }
}

}  // namespace qorvel::asyncserversock
