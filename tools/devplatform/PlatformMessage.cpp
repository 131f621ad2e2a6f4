/*
 * Checks the layout of a client's message frame and splits it into views without copying, so the
 * frame's memory must outlive the result. parse() lets bodyStart() check the three leading
 * numbers, then reads the body strictly in order. A wrong layout ends in std::invalid_argument;
 * the signature is cut out here but not verified.
 */
#include "PlatformMessage.h"

#include <stdexcept>
#include <string>

#include "client/TAG.h"
#include "ostrel/OstrelCoder.h"
#include "utils/ByteArrayDataReader.h"

namespace norvane::devplatform {

namespace {

constexpr int32_t kSignatureBytes = 64;
constexpr int32_t kCipherBlock = 16;

[[noreturn]] void bad(const std::string& reason) {
    throw std::invalid_argument(reason);
}

// Turns the reader's own exception into std::invalid_argument that names the field, so callers
// have one type to catch.
int32_t varint(utils::ByteArrayDataReader& r, const char* what) {
    try {
        return r.readVarIntLE();
    } catch (const std::exception&) {
        bad(std::string("bad ") + what);
    }
}

int64_t id(utils::ByteArrayDataReader& r, const char* what) {
    if (r.remaining() < 8)
        bad("frame ends in the " + std::string(what));
    const int64_t v = r.readLongBE();
    if (v < 0)
        bad(std::string("negative ") + what);
    return v;
}

// A decoded length can be negative, so both bounds are checked before the view is made.
std::span<const uint8_t> part(utils::ByteArrayDataReader& r, int32_t n, const char* what) {
    if (n < 0 || n > r.remaining())
        bad(std::string(what) + " length beyond the frame");
    return r.readView(n);
}

}  // namespace

size_t PlatformMessage::bodyStart(std::span<const uint8_t> frame, int32_t type) {
    utils::ByteArrayDataReader r(frame);
    if (varint(r, "type") != type)
        bad("not a frame of type " + std::to_string(type));
    if (varint(r, "element type") != ostrel::OstrelCoder::NODE)
        bad("bad element type");
    // Compared after the length itself is read, so a body that is short or has extra bytes behind
    // it is refused.
    if (varint(r, "length") != r.remaining())
        bad("body length does not match the frame");
    return static_cast<size_t>(r.getPos());
}

PlatformMessage PlatformMessage::parse(std::span<const uint8_t> frame) {
    const size_t start = bodyStart(frame, client::TAG::MESSAGE);
    utils::ByteArrayDataReader r(frame, static_cast<int32_t>(start),
                                 static_cast<int32_t>(frame.size() - start));
    const int32_t outer = varint(r, "outer length");
    if (outer > 8)
        bad("outer layer from a client");
    PlatformMessage m;
    const int32_t signedFrom = r.getPos();
    m.fromId = id(r, "from id");
    m.toId = id(r, "to id");
    if (r.remaining() < 8)
        bad("frame ends in the message id");
    // Read without id(), so a message id may be negative, unlike the two identities.
    m.msgId = r.readLongBE();
    m.salt = part(r, varint(r, "salt length"), "salt");
    m.innerHdr = part(r, varint(r, "inner header length"), "inner header");
    // The ciphertext has no length of its own; it is what remains before the signature. With 112
    // bytes left it is 48, three blocks; with 64 left it is 0 and refused.
    const int32_t cipherBytes = r.remaining() - kSignatureBytes;
    if (cipherBytes <= 0)
        bad("no ciphertext");
    if (cipherBytes % kCipherBlock != 0)
        bad("ciphertext is no whole number of blocks");
    m.cipher = r.readView(cipherBytes);
    // Taken before the signature is read, while the position is still at the end of the
    // ciphertext.
    m.signedPart = frame.subspan(static_cast<size_t>(signedFrom),
                                 static_cast<size_t>(r.getPos() - signedFrom));
    m.signature = r.readView(kSignatureBytes);
    return m;
}

}  // namespace norvane::devplatform
