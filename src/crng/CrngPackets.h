/*
 * Defines the certificate records as node classes with typed fields. Each record has two halves: a
 * Proto struct holding the field definitions, shared by the whole process, and a class whose
 * members refer to the field instances of one object. A constructor first attaches the prototype
 * to its node and then asks each definition for its instance. Records nest through node fields, so
 * a record's definition stands above the prototype that names it.
 */
#pragma once

#include "commons/qvLifetime.h"
#include "ostrel/FieldDef.h"
#include "ostrel/Node.h"

namespace norvane::crng {

// Structured certificate records of the codec. Every field is optional; each class has one
// process-wide prototype (node tag -1) listing its fields in declaration order.
class CrngPackets {
public:
    CrngPackets() = delete;

    // Declared here and defined below in dependency order: Identity before ValidityRestrictions,
    // the parts of a body before CertificateBody, Signature before Certificate.
    class PublicKey;
    class SignatureInfo;
    class Signature;
    class Identity;
    class ValidityRestrictions;
    class CertificateBody;
    class Certificate;

private:
    // Shared shape of the structure classes: the prototype made once and never destroyed.
    template <class Proto>
    class Base : public ostrel::Node {
    public:
        // Built on first use; C++ makes concurrent first calls wait for a single construction.
        // Each Proto type has its own instantiation and thus its own prototype, so two records
        // must not share a Proto.
        static const Proto& staticPrototype() {
            static const qorvel::commons::qvProcessLifetime<const Proto> p;
            return *p;
        }

    protected:
        // Sets the prototype and returns it, so a constructor can do both inside its first member
        // initialiser, before any field is instantiated.
        const Proto& bind() {
            ostrelSetPrototype(staticPrototype());
            return staticPrototype();
        }
    };

    // Each definition receives the prototype it belongs to and a number used once within the
    // struct.
    struct PublicKeyProto : ostrel::Node::Prototype {
        ostrel::FieldDef::Int32 keyType{*this, 1};
        ostrel::FieldDef::ByteArr keyData{*this, 2};
    };
    struct SignatureInfoProto : ostrel::Node::Prototype {
        ostrel::FieldDef::TStamp signatureTime{*this, 1};
        ostrel::FieldDef::Int32 validitySeconds{*this, 2};
    };
    // Both fields are plain byte arrays and no length is set here, so code that needs a certain
    // size has to check it.
    struct SignatureProto : ostrel::Node::Prototype {
        ostrel::FieldDef::ByteArr signatoryHash{*this, 1};
        ostrel::FieldDef::ByteArr signatureData{*this, 2};
    };
    // Domain and id each have an Int64 and a String field. Nothing here makes the two exclusive or
    // demands that one be set.
    struct IdentityProto : ostrel::Node::Prototype {
        ostrel::FieldDef::Int64 idType{*this, 1};
        ostrel::FieldDef::Int64 idDomainInt{*this, 2};
        ostrel::FieldDef::String idDomainStr{*this, 3};
        ostrel::FieldDef::Int64 idInt{*this, 4};
        ostrel::FieldDef::String idStr{*this, 5};
    };
    // These three name other records in their node fields, so they are only declared here and
    // defined once those records are complete.
    struct ValidityRestrictionsProto;
    struct CertificateBodyProto;
    struct CertificateProto;
};

class CrngPackets::PublicKey : public CrngPackets::Base<CrngPackets::PublicKeyProto> {
public:
    // Members are initialised in the order they are declared, not the order of this list. keyType
    // is declared first, so bind() runs before keyData is instantiated. If another field is
    // declared first, the bind() call has to move to it.
    PublicKey()
        : keyType(bind().keyType.instance(*this)),
          keyData(staticPrototype().keyData.instance(*this)) {}
    // Reference members, so a record cannot be assigned as a whole with =.
    ostrel::Field::Int32& keyType;
    ostrel::Field::ByteArr& keyData;
};

class CrngPackets::SignatureInfo : public CrngPackets::Base<CrngPackets::SignatureInfoProto> {
public:
    // signatureTime is the first declared member and therefore carries the bind() call.
    SignatureInfo()
        : signatureTime(bind().signatureTime.instance(*this)),
          validitySeconds(staticPrototype().validitySeconds.instance(*this)) {}
    ostrel::Field::TStamp& signatureTime;
    ostrel::Field::Int32& validitySeconds;
};

class CrngPackets::Signature : public CrngPackets::Base<CrngPackets::SignatureProto> {
public:
    Signature()
        : signatoryHash(bind().signatoryHash.instance(*this)),
          signatureData(staticPrototype().signatureData.instance(*this)) {}
    ostrel::Field::ByteArr& signatoryHash;
    ostrel::Field::ByteArr& signatureData;
};

class CrngPackets::Identity : public CrngPackets::Base<CrngPackets::IdentityProto> {
public:
    Identity()
        : idType(bind().idType.instance(*this)),
          idDomainInt(staticPrototype().idDomainInt.instance(*this)),
          idDomainStr(staticPrototype().idDomainStr.instance(*this)),
          idInt(staticPrototype().idInt.instance(*this)),
          idStr(staticPrototype().idStr.instance(*this)) {}
    ostrel::Field::Int64& idType;
    ostrel::Field::Int64& idDomainInt;
    ostrel::Field::String& idDomainStr;
    ostrel::Field::Int64& idInt;
    ostrel::Field::String& idStr;
};

struct CrngPackets::ValidityRestrictionsProto : ostrel::Node::Prototype {
    ostrel::FieldDef::Int32 keyUsage{*this, 1};
    ostrel::FieldDef::Int32 certLevel{*this, 2};
    ostrel::FieldDef::TStamp maxValidity{*this, 3};
    // Ties the nested node to the Identity record; keep this struct below that class.
    ostrel::FieldDef::node identity{*this, 4, ostrel::NodeClass::of<Identity>()};
};

class CrngPackets::ValidityRestrictions
    : public CrngPackets::Base<CrngPackets::ValidityRestrictionsProto> {
public:
    ValidityRestrictions()
        : keyUsage(bind().keyUsage.instance(*this)),
          certLevel(staticPrototype().certLevel.instance(*this)),
          maxValidity(staticPrototype().maxValidity.instance(*this)),
          identity(staticPrototype().identity.instance(*this)) {}
    ostrel::Field::Int32& keyUsage;
    ostrel::Field::Int32& certLevel;
    ostrel::Field::TStamp& maxValidity;
    // A generic node in its C++ type; only the prototype records that it stands for an Identity.
    ostrel::Field::node& identity;
};

struct CrngPackets::CertificateBodyProto : ostrel::Node::Prototype {
    ostrel::FieldDef::node publicKey{*this, 1, ostrel::NodeClass::of<PublicKey>()};
    ostrel::FieldDef::node signatureInfo{*this, 2, ostrel::NodeClass::of<SignatureInfo>()};
    ostrel::FieldDef::node restrictions{*this, 3, ostrel::NodeClass::of<ValidityRestrictions>()};
    ostrel::FieldDef::ByteArr subjectInfo{*this, 4};
};

class CrngPackets::CertificateBody : public CrngPackets::Base<CrngPackets::CertificateBodyProto> {
public:
    // Only publicKey goes through bind(). Declaring one of the others above it would instantiate
    // that field on a node whose prototype is not yet set.
    CertificateBody()
        : publicKey(bind().publicKey.instance(*this)),
          signatureInfo(staticPrototype().signatureInfo.instance(*this)),
          restrictions(staticPrototype().restrictions.instance(*this)),
          subjectInfo(staticPrototype().subjectInfo.instance(*this)) {}
    ostrel::Field::node& publicKey;
    ostrel::Field::node& signatureInfo;
    ostrel::Field::node& restrictions;
    // Plain bytes, unlike the three nested records above it.
    ostrel::Field::ByteArr& subjectInfo;
};

struct CrngPackets::CertificateProto : ostrel::Node::Prototype {
    // Bytes rather than a nested node, so this prototype has no link to CertificateBody, and
    // decoding the body is a separate step for the reader.
    ostrel::FieldDef::ByteArr certBody{*this, 1};
    ostrel::FieldDef::node signature{*this, 2, ostrel::NodeClass::of<Signature>()};
};

class CrngPackets::Certificate : public CrngPackets::Base<CrngPackets::CertificateProto> {
public:
    // certBody is declared first, so the prototype is in place before the signature field is
    // instantiated.
    Certificate()
        : certBody(bind().certBody.instance(*this)),
          signature(staticPrototype().signature.instance(*this)) {}
    ostrel::Field::ByteArr& certBody;
    ostrel::Field::node& signature;
};

}  // namespace norvane::crng
