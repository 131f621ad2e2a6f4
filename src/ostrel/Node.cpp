/*
 * Turns a node into one length-wrapped element and back. Encoding walks the field table and lets
 * each field write itself; decoding reads a tag and a code, then passes the value to the field
 * under that tag, or to unknownField() when there is none. A class's Prototype supplies the tag of
 * the top-level element.
 */
#include "ostrel/Node.h"

#include <stdexcept>

#include "ostrel/DecodeException.h"
#include "ostrel/FieldDef.h"
#include "ostrel/OstrelCoder.h"
#include "ostrel/OstrelDecoder.h"
#include "ostrel/OstrelEncoder.h"

namespace norvane::ostrel {

void Node::Prototype::addDef(FieldDef& definition) {
    // Checked before the append, so a rejected definition leaves the schema unchanged. Only a
    // pointer is stored: the definition must outlive the prototype.
    for (const auto& entry : fieldDefs)
        if (entry.first == definition.tag)
            throw std::logic_error("Duplicate tag");
    fieldDefs.emplace_back(definition.tag, &definition);
}

void Node::encode(OstrelEncoder& encoder, int64_t tag, Node&) {
    // Runs before the fields are walked, so changes it makes to them are still encoded.
    preEncodeHook();
    OstrelEncoder::LengthWrappedTag element(&encoder, tag, OstrelCoder::NODE);
    for (const auto& [fieldTag, field] : ostrelFields.fields())
        field->encode(encoder, fieldTag, *this);
    // The destructor does not close the element; without this call its header would be missing.
    element.close();
}

std::vector<uint8_t> Node::toBytes() {
    OstrelEncoder encoder;
    encode(encoder, ostrelPrototype != nullptr ? ostrelPrototype->getTag() : -1, *this);
    if (encoder.getOpenTags() != 0)
        throw std::logic_error("encoding erorr");
    return encoder.takeBytes();
}

void Node::readFrom(OstrelDecoder& decoder) {
    while (!decoder.empty()) {
        int64_t tag = decoder.readTag();
        int32_t type = decoder.readType();
        // Either branch must consume the whole value, or the next tag would be read from the
        // middle of it.
        if (FieldBase* field = ostrelFields.getFieldByTag(tag))
            field->decode(decoder, *this, type);
        else
            unknownField(decoder, tag, type);
    }
    postDecodeHook();
}

void Node::readFrom(OstrelDecoder& decoder, int64_t id) {
    int64_t tag = decoder.readTag();
    int32_t type = decoder.readType();
    if (type != OstrelCoder::NODE)
        throw DecodeException("bad object type " + std::to_string(type) + " expecting " +
                              std::to_string(OstrelCoder::NODE));
    if (tag != id)
        throw DecodeException("");
    int32_t length = decoder.readVarInt();
    // The sub-decoder ends with this node, so the loop in the other readFrom() stops there and not
    // at the end of the outer bytes.
    OstrelDecoder content = decoder.getBytesAsDecoder(length);
    readFrom(content);
}

void Node::unknownField(OstrelDecoder& decoder, int64_t, int32_t type) {
    int64_t length;
    switch (type) {
        case 0:
        case 1:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
        case 22:
            decoder.readVarLong();
            return;
        case 8:
        case 9:
        case 18:
            length = 1;
            break;
        case 19:
            length = 2;
            break;
        case 16:
            length = 4;
            break;
        case 17:
            length = 8;
            break;
        // Codes 20, 21, 23 and 24, like unknown ones, are taken to start with a length.
        default:
            length = decoder.readVarInt();
            break;
    }
    // A length that is negative or runs past the enclosing node is malformed input.
    if (length < 0 || length > decoder.remaining())
        throw DecodeException("");
    // skip() stops silently at the end, so only the check above reports a truncated value.
    decoder.skip(length);
}

std::string Node::toString() const {
    return "Node(" + std::to_string(ostrelPrototype != nullptr ? ostrelPrototype->getTag() : -1) +
           ")";
}

std::shared_ptr<Node> Node::fromBytes_Node(NodeClass cls, std::span<const uint8_t> bytes) {
    std::shared_ptr<Node> node = cls.create != nullptr ? cls.create() : nullptr;
    if (!node)
        throw std::logic_error("InstantiationException");
    OstrelDecoder decoder(bytes);
    // The expected tag comes from the prototype bound during creation, or is -1 without one.
    node->readFrom(decoder,
                   node->ostrelPrototype != nullptr ? node->ostrelPrototype->getTag() : -1);
    return node;
}

}  // namespace norvane::ostrel
