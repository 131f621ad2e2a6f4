// Cuts a byte stream into tokens at delimiters, whatever the stream's split into reads.
//
// The delimiter that starts earliest ends a token; of delimiters that start at the same place
// the one later in the list wins. A token is delivered as soon as that is decided: when the
// received bytes end inside a delimiter that could still win at the same place, a token without
// its delimiter is delivered at once and the longer delimiter, once complete, is consumed as
// part of it (a token with its delimiter waits until the delimiter is decided). A delimiter
// that could still start earlier than a complete one holds the token back until it is decided.
// Each arrival is searched from where the last search stopped (less the longest delimiter), so
// the cost is linear in the stream; bytes are copied only when they must wait for more. Empty
// delimiters never match. A small token's storage serves the next token when the sink kept no
// reference to it (a std::weak_ptr does not count); a token the sink keeps is never touched
// again. A sink that only looks at each token's bytes can take them as a view instead, valid
// for the call alone: no token object is made. One thread at a time.
#pragma once

#include "commons/qvBString.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace qorvel::asyncserversock {

// The delimiters as plain bytes, shared by every splitter of one adapter.
class DelimiterSet {
public:
    explicit DelimiterSet(const std::vector<commons::qvBString>& delimiters);
    [[nodiscard]] size_t count() const { return gDelims.size(); }
    [[nodiscard]] const std::vector<uint8_t>& at(size_t i) const { return gDelims[i]; }
    [[nodiscard]] size_t maxLength() const { return gMaxLength; }
    [[nodiscard]] bool startsWith(uint8_t b) const { return gFirstBytes[b]; }
    // The one first byte of every delimiter, or -1 when they differ (or there are none).
    [[nodiscard]] int commonFirstByte() const { return gCommonFirst; }
    // The byte when the only delimiter that can match is that one byte, otherwise -1.
    [[nodiscard]] int onlyByte() const { return gOnlyByte; }

private:
    std::vector<std::vector<uint8_t>> gDelims;
    std::array<bool, 256> gFirstBytes{};
    size_t gMaxLength = 0;
    int gCommonFirst = -1;
    int gOnlyByte = -1;
};

class DelimiterSplitter {
public:
    // Takes the token by rvalue: a sink taking it by value moves it once.
    using TokenSink = std::function<void(commons::qvBString&& token)>;

    DelimiterSplitter(std::shared_ptr<const DelimiterSet> delimiters, bool passDelimiter,
                      size_t maxUndelimitedBytes);

    // Appends the bytes and hands every complete token to sink, in order. False when the bytes
    // waiting for a delimiter exceed the cap (nothing more is delivered then).
    [[nodiscard]] bool feed(const uint8_t* data, size_t len, const TokenSink& sink) {
        return feedViews(data, len, [&](std::span<const uint8_t> bytes) { sink(token(bytes)); });
    }
    // The same, each token's bytes handed to viewSink (called as viewSink(span<const uint8_t>))
    // as a view into the input or the kept bytes, valid during the call.
    template <class ViewSink>
    [[nodiscard]] bool feedViews(const uint8_t* data, size_t len, ViewSink&& viewSink) {
        start(data, len);
        for (std::span<const uint8_t> bytes; nextToken(bytes);)
            viewSink(bytes);
        return finish();
    }
    // Bytes received and not yet delivered or consumed.
    [[nodiscard]] size_t pendingBytes() const { return gBuf.size() - std::min(gHead, gBuf.size()); }

private:
    enum class Match { None, Partial, Full };
    [[nodiscard]] Match matchAt(size_t delim, size_t pos) const;
    // A feed is a start, a nextToken per token until it says none is complete, and a finish.
    void start(const uint8_t* data, size_t len);
    // The next complete token; false when no more are decided before further bytes arrive.
    bool nextToken(std::span<const uint8_t>& bytes);
    // Keeps what is undelivered; false past the cap.
    bool finish();
    // Looks at the undecided delimiters of the pending extension; true once decided, with
    // delivered telling whether it also ended a token (from..to).
    bool resolvePending(bool& delivered, size_t& from, size_t& to);
    // The token object for bytes, in the last token's storage when the sink let go of it.
    commons::qvBString token(std::span<const uint8_t> bytes);
    // After a feed: keeps what is not yet delivered (and drops a large delivered front).
    void keepUndelivered(bool fromInput);

    std::shared_ptr<const DelimiterSet> gSet;
    const bool gPass;
    const size_t gMax;
    // Storage of tokens up to this size is reused once the sink has let go of it.
    static constexpr size_t kMaxSpareBytes = 4096;

    std::vector<uint8_t> gBuf;          // bytes kept between feeds
    bool gFromInput = false;            // this feed searches the input where it is
    commons::qvBString::Buffer gSpare;  // the last token's storage
    // The bytes being searched: the input itself, or gBuf with the input appended.
    const uint8_t* gView = nullptr;
    size_t gViewSize = 0;
    size_t gHead = 0;  // start of the bytes not yet delivered
    size_t gScan = 0;  // first position not yet ruled out as a delimiter start
    // A delimiter found at gPendingPos whose longer, later-listed rivals are still incomplete.
    bool gPending = false;
    size_t gPendingPos = 0;
    size_t gPendingBest = 0;
    size_t gPendingTokenStart = 0;
    bool gPendingDelivered = false;
};

}  // namespace qorvel::asyncserversock
