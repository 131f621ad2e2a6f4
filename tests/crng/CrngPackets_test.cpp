/*
 * Checks the certificate nodes by writing them to bytes and reading them back, and the packet
 * wrapper that takes its type from the first byte. Each node class describes its fields by numeric
 * tags in a shared static prototype, and instances bind their fields to it. Reader and writer meet
 * only through those tags, which is why a body with an additional tag can be read by the narrower
 * class. The wrapper tests cover the signed type, range checks and the shared empty result.
 */
#include "crng/CrngPackets.h"
#include "commons/qvLifetime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crng/CrngPkt.h"

namespace norvane::crng {
namespace {

using Bytes = std::vector<uint8_t>;
using P = CrngPackets;

// A certificate body as a newer writer might send it: the known fields plus tag 9.
class WiderBody : public ostrel::Node {
public:
    // Tags 1 and 4 match those of CertificateBody, and 9 is unknown to it. Each definition gets
    // *this, the prototype it belongs to, along with its tag.
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::ByteArr subjectInfo{*this, 4};
        ostrel::FieldDef::String extra{*this, 9};
        ostrel::FieldDef::node publicKey{*this, 1, ostrel::NodeClass::of<P::PublicKey>()};
    };
    // The local static is built once, on the first call, and all instances share it.
    static const Prototype& proto() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }
    // Members are initialised in the order of their declaration, so subjectInfo comes first and
    // its bind() sets the prototype before a field is made. If another member is declared ahead of
    // subjectInfo, the bind() call has to move to that one.
    WiderBody()
        : subjectInfo(bind().subjectInfo.instance(*this)),
          extra(proto().extra.instance(*this)),
          publicKey(proto().publicKey.instance(*this)) {}
    ostrel::Field::ByteArr& subjectInfo;
    ostrel::Field::String& extra;
    ostrel::Field::node& publicKey;

private:
    // Returns the prototype so that setting it can be part of a member initialiser.
    const Prototype& bind() {
        ostrelSetPrototype(proto());
        return proto();
    }
};

// Collects the tags in the order of the map and, on the way, checks that no field is mandatory. A
// node with a few fields set, or none, therefore doesn't break that rule.
std::vector<int64_t> tagsOf(const ostrel::Node::Prototype& p) {
    std::vector<int64_t> tags;
    for (const auto& [tag, def] : p.fieldDefs) {
        tags.push_back(tag);
        EXPECT_FALSE(def->mandatoryField) << tag;
    }
    return tags;
}

TEST(CrngPackets, PrototypesListTheirFieldsInOrder) {
    using V = std::vector<int64_t>;
    EXPECT_EQ(tagsOf(P::Certificate::staticPrototype()), (V{1, 2}));
    EXPECT_EQ(tagsOf(P::CertificateBody::staticPrototype()), (V{1, 2, 3, 4}));
    EXPECT_EQ(tagsOf(P::PublicKey::staticPrototype()), (V{1, 2}));
    EXPECT_EQ(tagsOf(P::SignatureInfo::staticPrototype()), (V{1, 2}));
    EXPECT_EQ(tagsOf(P::Signature::staticPrototype()), (V{1, 2}));
    EXPECT_EQ(tagsOf(P::ValidityRestrictions::staticPrototype()), (V{1, 2, 3, 4}));
    EXPECT_EQ(tagsOf(P::Identity::staticPrototype()), (V{1, 2, 3, 4, 5}));
    EXPECT_EQ(P::Certificate::staticPrototype().nodeTag, -1);
    // Both calls must return the same object, not an equal copy.
    EXPECT_EQ(&P::Identity::staticPrototype(), &P::Identity::staticPrototype());

    P::Certificate empty;
    EXPECT_FALSE(empty.certBody.isSet());
    EXPECT_FALSE(empty.signature.isSet());
}

TEST(CrngPackets, CertificateRoundTrip) {
    P::Certificate cert;
    // The body is carried as plain bytes: 1, 2, 3 is not an encoded CertificateBody, yet the outer
    // node passes it on unchanged.
    cert.certBody.set(Bytes{1, 2, 3});
    auto sig = std::make_shared<P::Signature>();
    sig->signatoryHash.set(Bytes{0xaa, 0xbb});
    sig->signatureData.set(Bytes(64, 0x5c));
    cert.signature.set(sig);

    auto back = ostrel::Node::fromBytes_Node<P::Certificate>(cert.toBytes());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->certBody.get(), (Bytes{1, 2, 3}));
    auto backSig = back->signature.getAs<P::Signature>();
    ASSERT_TRUE(backSig);
    EXPECT_EQ(backSig->signatoryHash.get(), (Bytes{0xaa, 0xbb}));
    EXPECT_EQ(backSig->signatureData.get(), Bytes(64, 0x5c));
}

TEST(CrngPackets, CertificateBodyWithEveryNode) {
    P::CertificateBody body;
    auto pk = std::make_shared<P::PublicKey>();
    pk->keyType.set(25519);
    pk->keyData.set(Bytes(32, 7));
    body.publicKey.set(pk);
    auto si = std::make_shared<P::SignatureInfo>();
    // The value needs more than 32 bits, so a field that narrowed it would show. The -1 below does
    // the same for the sign.
    si->signatureTime.set(int64_t(1700000000123));
    si->validitySeconds.set(-1);
    body.signatureInfo.set(si);
    auto id = std::make_shared<P::Identity>();
    id->idType.set(int64_t(1));
    // The two ends of the 64-bit range are the values most likely to break in an integer encoding.
    id->idDomainInt.set(INT64_MIN);
    id->idDomainStr.set(std::string("norvane"));
    id->idInt.set(INT64_MAX);
    id->idStr.set(std::string("+15550001"));
    auto vr = std::make_shared<P::ValidityRestrictions>();
    vr->keyUsage.set(3);
    vr->certLevel.set(2);
    vr->maxValidity.set(int64_t(0));
    // Puts the identity three levels deep, inside the restrictions of the body, so nested lengths
    // are tested too.
    vr->identity.set(id);
    body.restrictions.set(vr);
    body.subjectInfo.set(Bytes{});

    auto back = ostrel::Node::fromBytes_Node<P::CertificateBody>(body.toBytes());
    auto bpk = back->publicKey.getAs<P::PublicKey>();
    auto bsi = back->signatureInfo.getAs<P::SignatureInfo>();
    auto bvr = back->restrictions.getAs<P::ValidityRestrictions>();
    // The getAs results are dereferenced below, so a null pointer has to stop the test here.
    ASSERT_TRUE(bpk && bsi && bvr);
    EXPECT_EQ(bpk->keyType.get(), 25519);
    EXPECT_EQ(bpk->keyData.get(), Bytes(32, 7));
    EXPECT_EQ(bsi->signatureTime.get(), 1700000000123);
    EXPECT_EQ(bsi->validitySeconds.get(), -1);
    EXPECT_EQ(bvr->keyUsage.get(), 3);
    EXPECT_EQ(bvr->certLevel.get(), 2);
    EXPECT_EQ(bvr->maxValidity.get(), 0);
    auto bid = bvr->identity.getAs<P::Identity>();
    ASSERT_TRUE(bid);
    EXPECT_EQ(bid->idType.get(), 1);
    EXPECT_EQ(bid->idDomainInt.get(), INT64_MIN);
    EXPECT_EQ(bid->idDomainStr.get(), "norvane");
    EXPECT_EQ(bid->idInt.get(), INT64_MAX);
    EXPECT_EQ(bid->idStr.get(), "+15550001");
    EXPECT_EQ(back->subjectInfo.get(), Bytes{});
}

TEST(CrngPackets, UnknownFieldIsSkipped) {
    WiderBody wide;
    wide.subjectInfo.set(Bytes{4, 4});
    wide.extra.set(std::string("from a newer writer"));
    auto pk = std::make_shared<P::PublicKey>();
    pk->keyType.set(9);
    wide.publicKey.set(pk);

    // Reads the bytes as a different class than the one that wrote them. Tag 9 must be passed over
    // without disturbing tags 1 and 4, and signatureInfo, which was never written, stays unset.
    auto body = ostrel::Node::fromBytes_Node<P::CertificateBody>(wide.toBytes());
    EXPECT_EQ(body->subjectInfo.get(), (Bytes{4, 4}));
    ASSERT_TRUE(body->publicKey.getAs<P::PublicKey>());
    EXPECT_EQ(body->publicKey.getAs<P::PublicKey>()->keyType.get(), 9);
    EXPECT_FALSE(body->signatureInfo.isSet());
}

TEST(CrngPkt, WrapsBytesWithSignedType) {
    const Bytes raw = {0x85, 0x01};
    CrngPkt p(raw, 0, 2);
    // The first byte is taken as signed: 0x85 is 133, and 133 - 256 = -123. It also stays part of
    // packetData.
    EXPECT_EQ(p.type, -123);
    EXPECT_EQ(p.packetData, raw);
    CrngPkt q(Bytes{9, 0x7f, 3}, 1, 1);
    EXPECT_EQ(q.type, 127);
    EXPECT_EQ(q.packetData, Bytes{0x7f});

    // An empty range has no type byte. The next two start at the end of the array, or run one byte
    // past it.
    EXPECT_THROW(CrngPkt(raw, 0, 0), std::out_of_range);
    EXPECT_THROW(CrngPkt(raw, 2, 1), std::out_of_range);
    EXPECT_THROW(CrngPkt(raw, 1, 2), std::out_of_range);

    EXPECT_TRUE(p.getEncrypted().empty());
    // Compares addresses: the accessors return a reference to one shared empty value, so callers
    // must not treat it as their own buffer.
    EXPECT_EQ(&p.getEncrypted(), &CrngPkt::EMPTY());
    EXPECT_EQ(&p.getSigned(), &CrngPkt::EMPTY());
    EXPECT_EQ(&q.getSrvEncrypted(), &CrngPkt::EMPTY());
    EXPECT_EQ(&q.getSrvSigned(), &CrngPkt::EMPTY());
}

}  // namespace
}  // namespace norvane::crng
