/*
 * Builds, signs and encrypts messages, and parses, verifies and decrypts received ones. A built
 * message is fully loaded at once. A received one is parsed first and is then partially loaded,
 * with ids and headers readable; once both certified keys are found, the inner signature is
 * verified and the body decrypted, which makes it fully loaded. A missing key makes load return
 * false, and a later call parses the frame again. The decoded outer header, inner header and body
 * are finally merged by MsgEnvelope::combine.
 */
#include "client/PktMessage.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "client/DataProvider.h"
#include "client/TAG.h"
#include "crng/CrngPacket.h"
#include "crng/CryptoException.h"
#include "log2/Log.h"
#include "ostrel/DecodeException.h"
#include "ostrel/OstrelCoder.h"
#include "utils/ByteArrayDataReader.h"
#include "utils/ByteArrayDataWriter.h"

namespace norvane::client {

namespace {

const log2::LogBind Log("PktMessage");
constexpr const char* kName = "PktMessage";
const char* const kLoadTag = "MSG.load";
constexpr int32_t kSaltLength = 16;

// Only the certificate id reaches the text, so the key itself never gets into the log through
// here.
std::string keyText(const std::shared_ptr<crng::Crng25519::Key>& k) {
    return k ? "key " + std::to_string(k->getSubId()) : "null";
}

std::shared_ptr<MsgEnvelope> decodeEnvelope(const std::vector<uint8_t>& bytes) {
    return MsgEnvelope::fromBytes_MsgEnvelope(bytes);
}

// A null envelope becomes zero bytes, which build writes as an inner header of length 0 or
// encrypts as an empty body.
std::vector<uint8_t> encodeEnvelope(MsgEnvelope* env) {
    return env != nullptr ? env->toBytes() : std::vector<uint8_t>();
}

}  // namespace

// The key parameters are moved from, so only the members toKey and fromKey may be used after the
// initialisers.
PktMessage::PktMessage(std::shared_ptr<Key> from, std::shared_ptr<Key> to, int64_t id,
                       std::span<const uint8_t> inner, std::span<const uint8_t> plain)
    : SignedPacket(kName), toKey(std::move(to)), fromKey(std::move(from)) {
    msgId = id;
    build(inner, plain);
}

// The encoded vectors are temporaries that live until build returns; build copies them into
// members, so no span outlives its data.
PktMessage::PktMessage(std::shared_ptr<Key> from, std::shared_ptr<Key> to, int64_t id,
                       MsgEnvelope* inner, MsgEnvelope* plain)
    : SignedPacket(kName), toKey(std::move(to)), fromKey(std::move(from)) {
    msgId = id;
    build(encodeEnvelope(inner), encodeEnvelope(plain));
}

PktMessage::PktMessage(DataProvider* dp, std::span<const uint8_t> data)
    : SignedPacket(kName, data) {
    load(dp);
}

std::shared_ptr<PktMessage> PktMessage::fromBytes_Specific(DataProvider* dp,
                                                           std::span<const uint8_t> data) {
    return std::make_shared<PktMessage>(dp, data);
}

// Lays out a 0 outer length, the two ids, the message id, the salt, the inner header and the
// encrypted body, each variable part but the body with its length, and then the signature.
// loadImpl reads the same order.
void PktMessage::build(std::span<const uint8_t> inner, std::span<const uint8_t> plain) {
    if (!fromKey || !toKey)
        throw crng::CryptoException("need both keys to build a message");
    innerHdr.assign(inner.begin(), inner.end());
    body.assign(plain.begin(), plain.end());

    // Each message gets a fresh random salt; RAND_bytes returns 1 only on success, and without
    // random bytes no message is built.
    salt.assign(kSaltLength, 0);
    if (RAND_bytes(salt.data(), kSaltLength) != 1)
        throw crng::CryptoException("no secure random source");

    utils::ByteArrayDataWriter w;
    w.writeVarIntLE(0);  // no outer layer
    // The signed part begins after the outer length, so the outer layer can be changed without
    // breaking the sender's signature.
    innerPos = w.size();
    fromId = crng::SubCertId(fromKey->getSubId());
    toId = crng::SubCertId(toKey->getSubId());

    w.writeLongBE(rawOf(fromId));
    w.writeLongBE(rawOf(toId));
    w.writeLongBE(msgId);
    w.writeVarIntLE(kSaltLength);
    w.writeBytes(salt);
    w.writeVarIntLE(static_cast<int32_t>(innerHdr.size()));
    w.writeBytes(innerHdr);
    // The body has no length of its own: the reader works it out from the frame size and the
    // signature length.
    w.writeBytes(crng::CrngPacket::encryptSalt(body, salt, *fromKey, *toKey));
    innerEnd = w.size();

    std::vector<uint8_t> signature(kSignatureLength);
    // Signs the ciphertext, not the plain text, so a receiver can verify before it decrypts
    // anything.
    fromKey->sign(w.view(), innerPos, innerEnd - innerPos, signature, 0);
    w.writeBytes(signature);

    setFrame(TAG::MESSAGE, w.view());

    // Both flags are set directly, since everything load would recover is already in the members.
    partiallyloaded = true;
    fullyloaded = true;
    // The frame ends with the contents of w, so the size difference is the header length: 103
    // against 100 bytes means a 3-byte header.
    Log.i("hdr", std::span<const uint8_t>(pktData).first(pktData.size() - w.view().size()));
    Log.i("pkt", w.view());
    Log.i("pktData", std::span<const uint8_t>(pktData));
}

// Once fully loaded, later calls return at once without verifying or decrypting again, and dp is
// not used.
bool PktMessage::load(DataProvider* dp) {
    if (fullyloaded) {
        Log.i(kLoadTag, "loaded");
        return true;
    }
    return loadGuarded(dp);
}

// Parses everything that needs no key before it gives up on a missing one. Members are reset or
// reassigned on the way, since a retry starts again from the first byte.
bool PktMessage::loadImpl(DataProvider* dp) {
    utils::ByteArrayDataReader r(pktData);
    hasOuter = false;
    const int32_t tag = r.readVarIntLE();
    const int32_t type = r.readVarIntLE();
    const int32_t len = r.readVarIntLE();
    Log.i(kLoadTag, " > tag=" + std::to_string(tag) + " type=" + std::to_string(type) +
                        " len=" + std::to_string(len));
    if (tag != TAG::MESSAGE)
        throw ostrel::DecodeException("bad tag");
    if (type != ostrel::OstrelCoder::NODE)
        throw ostrel::DecodeException("bad type");
    // len was read in an earlier statement, so remaining() counts just the bytes behind it; a
    // short frame or trailing bytes fail here.
    if (len != r.remaining())
        throw ostrel::DecodeException("bad length");

    outerPos = r.getPos();
    const int32_t outerLen = r.readVarIntLE();
    Log.i(kLoadTag, " outerPos=" + std::to_string(outerPos));
    Log.i(kLoadTag, " outerLen=" + std::to_string(outerLen));
    // The outer length includes the 8-byte server id that follows the header: a length of 20 means
    // 12 header bytes and then the id.
    if (outerLen > 8) {
        outerHdr = r.readBytes(outerLen - 8);
        hasOuter = true;
        srvId = crng::SubCertId::from(r);
        Log.i(kLoadTag, " outerHdr=" + sizeText(outerHdr));
    } else {
        outerHdr.clear();
        srvId.reset();
    }

    // Start of the range covered by the sender's signature, now counted from the beginning of
    // pktData.
    innerPos = r.getPos();
    Log.i(kLoadTag, " innerPos=" + std::to_string(innerPos));
    fromId = crng::SubCertId::from(r);
    toId = crng::SubCertId::from(r);
    msgId = r.readLongBE();
    Log.i(kLoadTag, " fromId=" + idText(fromId));
    Log.i(kLoadTag, " toId=" + idText(toId));
    Log.i(kLoadTag, " msgId=" + std::to_string(msgId));

    // A key that is not found does not stop the parse here, so the salt and inner header are still
    // read and the partial getters work.
    toKey = loadCertifiedKey(dp, toId);
    Log.i(kLoadTag, " toKey=" + keyText(toKey));
    if (toKey)
        Log.i(kLoadTag, " toKey id =" + std::to_string(toKey->getSubId()));
    fromKey = loadCertifiedKey(dp, fromId);
    Log.i(kLoadTag, " fromKey=" + keyText(fromKey));
    if (fromKey)
        Log.i(kLoadTag, " fromKey id =" + std::to_string(fromKey->getSubId()));

    const int32_t saltLen = r.readVarIntLE();
    Log.i(kLoadTag, " saltLen=" + std::to_string(saltLen));
    salt = r.readBytes(saltLen);
    const int32_t innerLen = r.readVarIntLE();
    Log.i(kLoadTag, " innerLen=" + std::to_string(innerLen));
    if (innerLen > 0)
        innerHdr = r.readBytes(innerLen);
    else
        innerHdr.clear();

    // Whatever lies between here and the signatures is ciphertext. With 300 bytes left it is 300
    // minus one signature length, or minus two when there is an outer layer. The 64-bit type lets
    // a short frame give a negative result, which is rejected below.
    int64_t cipherLen = static_cast<int64_t>(pktData.size()) - r.getPos() - kSignatureLength;
    Log.i(kLoadTag, " bodyLen=" + std::to_string(cipherLen));
    if (hasOuter)
        cipherLen -= kSignatureLength;

    // Set before the key check, so a message whose sender or recipient is still unknown already
    // offers its ids and headers.
    partiallyloaded = true;
    if (!toKey || !fromKey)
        return false;
    if (cipherLen <= 0)
        throw ostrel::DecodeException("no body");

    // A view into pktData, not a copy, so pktData must stay unchanged until decryptSalt has run.
    const std::span<const uint8_t> cipher = r.readView(static_cast<int32_t>(cipherLen));
    innerEnd = r.getPos();
    const int32_t sigPos = r.getPos();
    r.skip(kSignatureLength);
    if (hasOuter) {
        outerEnd = r.getPos();
        r.skip(kSignatureLength);
    }

    Log.i("==== verify ====");
    // Checks the range that build signed, from the ids to the end of the ciphertext. It comes
    // before decryption, so a body with a bad signature is never decrypted.
    if (!fromKey->verify(pktData, innerPos, innerEnd - innerPos, pktData, sigPos)) {
        Log.e("inner part verification failed");
        verificationFailed = true;
        throw ostrel::DecodeException("inner part verification failed");
    }
    Log.i("inner part verification succeeded");
    verificationFailed = false;
    // fullyloaded is set only after this succeeds; if decryption throws, getRawBody stays barred.
    body = crng::CrngPacket::decryptSalt(cipher, salt, *fromKey, *toKey);
    fullyloaded = true;
    return true;
}

// Turns malformed or unverifiable data into a logged error and a false result. Other exception
// types that leave load still reach the caller. False can also mean that a key is missing, in
// which case trying again later makes sense.
bool PktMessage::tryLoadingCert(DataProvider* dp) {
    if (!fullyloaded) {
        try {
            load(dp);
        } catch (const ostrel::DecodeException& e) {
            Log.e("Error while decoding packet", e);
        }
    }
    return fullyloaded;
}

// The partial state is enough, as the id is parsed before any key is needed; it may therefore not
// be verified yet.
int64_t PktMessage::getMsgSeq() const {
    ensureStateAtLeastPartiallyLoaded();
    return msgId;
}

PktMessage::Bytes PktMessage::getRawInnerHdr() const {
    ensureStateAtLeastPartiallyLoaded();
    return innerHdr;
}

PktMessage::Bytes PktMessage::getRawOuterHdr() const {
    ensureStateAtLeastPartiallyLoaded();
    return outerHdr;
}

// Needs the full state, unlike the header getters, because body is filled for a received message
// only by the final decryption.
PktMessage::Bytes PktMessage::getRawBody() const {
    ensureStateFullyLoaded();
    return body;
}

// Decodes the stored bytes on every call and caches nothing, so keep the result when reading
// several fields.
std::shared_ptr<MsgEnvelope> PktMessage::getInnerHdr() const {
    return decodeEnvelope(innerHdr);
}

std::shared_ptr<MsgEnvelope> PktMessage::getBody() const {
    return decodeEnvelope(body);
}

// Without an outer header this gives an envelope with nothing set, so combine falls through to the
// inner header's values.
std::shared_ptr<MsgEnvelope> PktMessage::getOuterHdr() const {
    if (outerHdr.empty())
        return std::make_shared<MsgEnvelope>();
    return decodeEnvelope(outerHdr);
}

// The three locals own the envelopes while combine works on the raw pointers, so they must live
// until it returns.
std::shared_ptr<MsgEnvelope> PktMessage::getCombinedMessage() const {
    const auto outer = getOuterHdr();
    const auto inner = getInnerHdr();
    const auto content = getBody();
    return MsgEnvelope::combine(outer.get(), inner.get(), content.get());
}

// Uses the layout "<from:to:msgId>" and throws logic_error when an id is missing, so an incomplete
// text never serves as a message's name.
std::string PktMessage::getConcatId() const {
    if (!fromId)
        throw std::logic_error("fromId was null in getConcatId");
    if (!toId)
        throw std::logic_error("toId was null in getConcatId");
    std::string id(1, '<');
    id += fromId->toString();
    id += ':';
    id += toId->toString();
    id += ':';
    id += std::to_string(msgId);
    id += '>';
    return id;
}

// Usable in any load state: missing ids and keys have a text of their own, and headers, body and
// frame appear through sizeText.
std::string PktMessage::toString() const {
    auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
    return "PktMessage: fromId:" + idText(fromId) + ", toId:" + idText(toId) +
           ", srvId:" + idText(srvId) + ", msgId:" + std::to_string(msgId) +
           ", hasOuter:" + flag(hasOuter) + ", partiallyloaded:" + flag(partiallyloaded) +
           ", fullyloaded:" + flag(fullyloaded) + ", innerPos:" + std::to_string(innerPos) +
           ", innerEnd:" + std::to_string(innerEnd) + ", innerSig:" + std::to_string(innerSig) +
           ", outerPos:" + std::to_string(outerPos) + ", outerSig:" + std::to_string(outerSig) +
           ", outerEnd:" + std::to_string(outerEnd) +
           ", verificationFailed:" + flag(verificationFailed) + ", pktData:" + sizeText(pktData) +
           ", outerHdr:" + sizeText(outerHdr) + ", innerHdr:" + sizeText(innerHdr) +
           ", body:" + sizeText(body) + ", toKey:" + keyText(toKey) +
           ", fromKey:" + keyText(fromKey);
}

}  // namespace norvane::client
