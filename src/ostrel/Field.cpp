/*
 * Reads and writes single node fields in a tagged binary format and renders them as text. On input
 * the tag and code have already been read; a decode method sorts out nulls, checks the code, reads
 * the payload and marks the field present. On output an absent field writes nothing, a null goes
 * through encodeNull, and a value is written with the writer that matches the reader in decode.
 * Bad input raises DecodeException, while misuse by the program raises other errors.
 */
#include "ostrel/Field.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "ostrel/DecodeException.h"
#include "ostrel/FieldDef.h"
#include "ostrel/FieldNotPresentError.h"
#include "ostrel/OstrelCoder.h"
#include "ostrel/OstrelDecoder.h"
#include "ostrel/OstrelEncoder.h"
#include "ostrel/ValueOutOfBoundsError.h"
#include "utils/BYTES.h"

namespace norvane::ostrel {

namespace {

template <typename F>
std::string shortest(F v) {
    // Without a precision argument to_chars gives the shortest text that reads back to the same
    // value, so 0.1f becomes 0.1. It writes no terminator, which is why the string is built up to
    // the end pointer.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string dateText(int64_t millis) {
    int64_t secs = millis / 1000, ms = millis % 1000;
    // Division truncates toward zero, so times before 1970 can leave a negative remainder. For -1,
    // secs is 0 and ms is -1; they become -1 and 999, which prints as 1969-12-31T23:59:59.999Z.
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // gmtime_r fails when the year doesn't fit tm_year; the raw number is returned then.
    if (gmtime_r(&t, &tm) == nullptr)
        return std::to_string(millis);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0. The year is widened before the addition so that
    // a huge one can't overflow int.
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                  static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

// The codes an integer field accepts: its own, and those that widen into it.
void checkWidening(int32_t type, int32_t own) {
    if (!OstrelCoder::canConvert(type, own))
        throw DecodeException("cannot convert types");
}

// For kinds that accept no code but their own. Nulls must go through decodeNull first, or a valid
// one would be rejected here.
void checkExact(int32_t type, int32_t own) {
    if (type != own)
        throw DecodeException("Bad encoding");
}

}  // namespace

// ---- Field ----

std::string Field::debugDump() const {
    // Presence is tested first because isNull throws for an absent field. The isSet test guards
    // valueText, which reads the value without checking.
    if (!isPresent())
        return "Not present";
    if (isNull())
        return "Is null";
    if (!isSet())
        return "Null value even though isnull is false";
    return valueText();
}

void Field::checkIfPresentGet() const {
    if (!present)
        throw FieldNotPresentError("Reading a field that isn't present");
}

void Field::checkIfPresentIsNull() const {
    if (!present)
        throw FieldNotPresentError("Reading a field that isn't present");
}

// Only picks the reader that fits the code; whether the code suits the field must be checked
// before the call. A UINT64 above 9223372036854775807 comes back negative with the same 64 bits.
int64_t Field::decodeIntegerValue(OstrelDecoder& d, int32_t type) const {
    switch (type) {
        case OstrelCoder::INT8:
            return d.readByte();
        case OstrelCoder::UINT8:
            // Going through uint8_t drops the sign: byte 0xFF gives 255, not -1.
            return static_cast<uint8_t>(d.readByte());
        case OstrelCoder::INT16:
        case OstrelCoder::INT32:
            return d.readVarZInt();
        case OstrelCoder::UINT16:
            // Keeps the low 16 bits, so the result is within 0 to 65535; a read of -1 gives 65535.
            return static_cast<uint32_t>(d.readVarInt()) & 0xFFFF;
        case OstrelCoder::UINT32:
            return static_cast<uint64_t>(d.readVarLong()) & 0xFFFFFFFFull;
        case OstrelCoder::INT64:
            return d.readVarZLong();
        case OstrelCoder::UINT64:
            return d.readVarLong();
        default:
            throw DecodeException("Unhandled integer type");
    }
}

void Field::encodeNull(OstrelEncoder& e, int64_t tag) const {
    e.writeTag(tag, OstrelCoder::NULL_);
    // decodeNull reads this code back to check that the null belongs to a matching type.
    e.writeVarInt(fieldDef.type.value);
}

bool Field::decodeNull(OstrelDecoder& d, int32_t type, int32_t own, bool widening) const {
    // Nothing has been read on this path, so the caller can go on to read the value.
    if (type != OstrelCoder::NULL_)
        return false;
    int32_t declared = d.readVarInt();
    // Kinds that pass widening also accept a null declared as another type, if canConvert allows
    // it.
    if (widening ? !OstrelCoder::canConvert(declared, own) : declared != own)
        errorBadEncoding();
    return true;
}

void Field::errorBadEncoding() {
    throw DecodeException("Bad encoding");
}
// Outside input: a decode failure, not a programming error.
void Field::errorInvalidValue() {
    throw DecodeException("Invalid value");
}
void Field::inconvertibleType() {
    throw DecodeException("cannot convert types");
}
void Field::valueOutOfBoundsDecode() {
    throw DecodeException("value out of bounds");
}
// The number came from the program's own call to set, so this is a ValueOutOfBoundsError and not a
// DecodeException.
void Field::valueOutOfBoundsSet(const std::string& text) {
    throw ValueOutOfBoundsError("Value out of bounds (" + text + ")");
}

// ---- the kinds ----

void Field::Bool::decode(OstrelDecoder& d, Node&, int32_t type) {
    if (decodeNull(d, type, OstrelCoder::BOOL, false))
        return decoded(std::nullopt);
    checkExact(type, OstrelCoder::BOOL);
    // Read at full width so that numbers such as 2 or 256 are rejected instead of being cut down
    // to a bool. The throw comes before decoded, so the field keeps its old state.
    int64_t v = d.readVarLong();
    if (v != 0 && v != 1)
        errorInvalidValue();
    decoded(v == 1);
}
void Field::Bool::encode(OstrelEncoder& e, int64_t tag, Node&) {
    if (!present)
        return;
    // A present null still writes an element, which is how the reader tells it from an absent
    // field.
    if (!value)
        return encodeNull(e, tag);
    e.writeTag(tag, OstrelCoder::BOOL);
    e.writeVarInt(*value ? 1 : 0);
}
std::optional<std::string> Field::Bool::getString() const {
    return present && value ? valueText() : std::string("null");
}
std::string Field::Bool::valueText() const {
    return *value ? "true" : "false";
}

void Field::Int8::decode(OstrelDecoder& d, Node&, int32_t type) {
    if (decodeNull(d, type, OstrelCoder::INT8, false))
        return decoded(std::nullopt);
    checkExact(type, OstrelCoder::INT8);
    decoded(d.readByte());
}
void Field::Int8::encode(OstrelEncoder& e, int64_t tag, Node&) {
    if (!present)
        return;
    if (!value)
        return encodeNull(e, tag);
    e.writeTag(tag, OstrelCoder::INT8);
    e.writeByte(*value);
}
std::string Field::Int8::valueText() const {
    return std::to_string(*value);
}

void Field::UInt8::decode(OstrelDecoder& d, Node&, int32_t type) {
    if (decodeNull(d, type, OstrelCoder::UINT8, false))
        return decoded(std::nullopt);
    checkExact(type, OstrelCoder::UINT8);
    // The value is held as int16_t, so bytes from 128 up need the unsigned step first: 0xC8 is
    // stored as 200, not -56.
    decoded(static_cast<int16_t>(static_cast<uint8_t>(d.readByte())));
}
void Field::UInt8::encode(OstrelEncoder& e, int64_t tag, Node&) {
    if (!present)
        return;
    if (!value)
        return encodeNull(e, tag);
    e.writeTag(tag, OstrelCoder::UINT8);
    e.writeByte(*value & 0xFF);
}
std::string Field::UInt8::valueText() const {
    return std::to_string(*value);
}

// The integer kinds read their own code directly; other codes go through the widening check.
void Field::Int16::decode(OstrelDecoder& d, Node&, int32_t type) {
    if (type == OstrelCoder::INT16)
        return decoded(static_cast<int16_t>(d.readVarZInt()));
    if (decodeNull(d, type, OstrelCoder::INT16, true))
        return decoded(std::nullopt);
    checkWidening(type, OstrelCoder::INT16);
    decoded(static_cast<int16_t>(decodeIntegerValue(d, type)));
}
void Field::Int16::encode(OstrelEncoder& e, int64_t tag, Node&) {
    if (!present)
        return;
    if (!value)
        return encodeNull(e, tag);
    e.writeTag(tag, OstrelCoder::INT16);
    // Signed integers of 16 bits and more use the VarZ writers, unsigned ones the plain Var
    // writers. Each choice must match the readers in decode and decodeIntegerValue.
    e.writeVarZInt(*value);
}
std::string Field::Int16::valueText() const {
    return std::to_string(*value);
}

void Field::UInt16::decode(OstrelDecoder& d, Node&, int32_t type) {
    // decoded doesn't call rangeCheck, so the mask is what keeps the stored number within 0 to
    // 65535.
    if (type == OstrelCoder::UINT16)
        return decoded(static_cast<int32_t>(static_cast<uint32_t>(d.readVarInt()) & 0xFFFF));
    if (decodeNull(d, type, OstrelCoder::UINT16, true))
        return decoded(std::nullopt);
    checkWidening(type, OstrelCoder::UINT16);
    decoded(static_cast<int32_t>(decodeIntegerValue(d, type)));
}
void Field::UInt16::encode(OstrelEncoder& e, int64_t tag, Node&) {
    if (!present)
        return;
    if (!value)
        return encodeNull(e, tag);
    e.writeTag(tag, OstrelCoder::UINT16);
    e.writeVarInt(*value);
}
std::string Field::UInt16::valueText() const {
    return std::to_string(*value);
}

void Field::Int32::decode(OstrelDecoder& d, Node&, int32_t type) {
    if (type == OstrelCoder::INT32)
        return decoded(d.readVarZInt());
    if (decodeNull(d, type, OstrelCoder::INT32, true))
        return decoded(std::nullopt);
    checkWidening(type, OstrelCoder::INT32);
    decoded(static_cast<int32_t>(decodeIntegerValue(d, type)));
}
void Field::Int32::encode(OstrelEncoder& e, int64_t tag, Node&) {
    if (!present)
        return;
    if (!value)
        return encodeNull(e, tag);
    e.writeTag(tag, OstrelCoder::INT32);
    e.writeVarZInt(*value);
}
std::string Field::Int32::valueText() const {
    return std::to_string(*value);
}

void Field::UInt32::decode(OstrelDecoder& d, Node&, int32_t type) {
    // The 64-bit read and mask keep large values positive: 4294967295 stays itself, where an
    // int32_t would make it -1.
    if (type == OstrelCoder::UINT32)
        return decoded(
            static_cast<int64_t>(static_cast<uint64_t>(d.readVarLong()) & 0xFFFFFFFFull));
    if (decodeNull(d, type, OstrelCoder::UINT32, true))
        return decoded(std::nullopt);
    checkWidening(type, OstrelCoder::UINT32);
    // Masked here as well, so the stored number stays within 32 bits whichever code it was widened
    // from.
    decoded(decodeIntegerValue(d, type) & 0xFFFFFFFFll);
}
void Field::UInt32::encode(OstrelEncoder& e, int64_t tag, Node&) {
    if (!present)
        return;
    if (!value)
        return encodeNull(e, tag);
    e.writeTag(tag, OstrelCoder::UINT32);
    e.writeVarLong(*value);
}
std::string Field::UInt32::valueText() const {
    return std::to_string(*value);
}

void Field::Int64::decode(OstrelDecoder& d, Node&, int32_t type) {
    if (type == OstrelCoder::INT64)
        return decoded(d.readVarZLong());
    if (decodeNull(d, type, OstrelCoder::INT64, true))
        return decoded(std::nullopt);
    checkWidening(type, OstrelCoder::INT64);
    decoded(decodeIntegerValue(d, type));
}
void Field::Int64::encode(OstrelEncoder& e, int64_t tag, Node&) {
    if (!present)
        return;
    if (!value)
        return encodeNull(e, tag);
    e.writeTag(tag, OstrelCoder::INT64);
    e.writeVarZLong(*value);
}
std::string Field::Int64::valueText() const {
    return std::to_string(*value);
}

void Field::UInt64::decode(OstrelDecoder& d, Node&, int32_t type) {
    if (type == OstrelCoder::UINT64)
        return decoded(static_cast<uint64_t>(d.readVarLong()));
    if (decodeNull(d, type, OstrelCoder::UINT64, true))
        return decoded(std::nullopt);
    checkWidening(type, OstrelCoder::UINT64);
    decoded(static_cast<uint64_t>(decodeIntegerValue(d, type)));
}
void Field::UInt64::encode(OstrelEncoder& e, int64_t tag, Node&) {
    if (!present)
        return;
    if (!value)
        return encodeNull(e, tag);
    e.writeTag(tag, OstrelCoder::UINT64);
    // The writer gets the same 64 bits as a signed number: 18446744073709551615 goes out as -1,
    // and the cast in decode turns it back.
    e.writeVarLong(static_cast<int64_t>(*value));
}
std::string Field::UInt64::valueText() const {
    return std::to_string(*value);
}

void Field::Float::decode(OstrelDecoder& d, Node&, int32_t type) {
    if (decodeNull(d, type, OstrelCoder::FLOAT32, false))
        return decoded(std::nullopt);
    // A FLOAT64 element is refused here and not narrowed; Double likewise refuses FLOAT32.
    checkExact(type, OstrelCoder::FLOAT32);
    decoded(d.readFloat());
}
void Field::Float::encode(OstrelEncoder& e, int64_t tag, Node&) {
    if (!present)
        return;
    if (!value)
        return encodeNull(e, tag);
    e.writeTag(tag, OstrelCoder::FLOAT32);
    e.writeFloat(*value);
}
std::string Field::Float::valueText() const {
    return shortest(*value);
}

void Field::Double::decode(OstrelDecoder& d, Node&, int32_t type) {
    if (decodeNull(d, type, OstrelCoder::FLOAT64, false))
        return decoded(std::nullopt);
    checkExact(type, OstrelCoder::FLOAT64);
    decoded(d.readDouble());
}
void Field::Double::encode(OstrelEncoder& e, int64_t tag, Node&) {
    if (!present)
        return;
    if (!value)
        return encodeNull(e, tag);
    e.writeTag(tag, OstrelCoder::FLOAT64);
    e.writeDouble(*value);
}
std::string Field::Double::valueText() const {
    return shortest(*value);
}

void Field::String::decode(OstrelDecoder& d, Node&, int32_t type) {
    if (decodeNull(d, type, OstrelCoder::STRING, false))
        return decoded(std::nullopt);
    checkExact(type, OstrelCoder::STRING);
    // The text is read and converted before emplace runs, so a failure in either step leaves the
    // field as it was.
    int32_t count = d.readVarInt();
    // Built in place: the text is moved once.
    value.emplace(utils::BYTES::to_utf8(d.readView(count)));
    // Set by hand because emplace bypasses decoded; without it the field would hold a text and
    // still count as absent.
    present = true;
}
void Field::String::encode(OstrelEncoder& e, int64_t tag, Node&) {
    if (!present)
        return;
    if (!value)
        return encodeNull(e, tag);
    // The same bytes as a length-wrapped element of code 20; the length is known up front.
    e.writeTag(tag, OstrelCoder::STRING);
    e.writeLenStringUtf8(*value);
}
std::optional<std::string> Field::String::getString() const {
    // There is no presence check: an absent field and a null one both return an empty optional.
    return value;
}
std::string Field::String::valueText() const {
    return *value;
}

void Field::ByteArr::decode(OstrelDecoder& d, Node&, int32_t type) {
    if (decodeNull(d, type, OstrelCoder::BYTEARR, true))
        return decoded(std::nullopt);
    checkWidening(type, OstrelCoder::BYTEARR);
    int32_t count = d.readVarInt();
    value.emplace(d.readBytes(count));
    present = true;
}
void Field::ByteArr::encode(OstrelEncoder& e, int64_t tag, Node&) {
    if (!present)
        return;
    if (!value)
        return encodeNull(e, tag);
    // Tested before the tag is written, so an oversized array leaves no half element in the
    // encoder. The length is sent as an int32_t, which holds at most 2147483647.
    if (value->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("byte array too long");
    e.writeTag(tag, OstrelCoder::BYTEARR);
    e.writeVarInt(static_cast<int32_t>(value->size()));
    e.writeRawBytes(*value);
}
std::string Field::ByteArr::valueText() const {
    // Gives only the length, so the contents stay out of the text.
    return "Byte array of length " + std::to_string(value->size());
}

void Field::TStamp::decode(OstrelDecoder& d, Node&, int32_t type) {
    // A null's declared code is judged by canConvert, whereas a value's code is judged by the list
    // below.
    if (decodeNull(d, type, OstrelCoder::TSTAMP, true))
        return decoded(std::nullopt);
    // Varint codes only: its own, and leniently booleans and the varint integers.
    bool varint = type == OstrelCoder::TSTAMP || type == OstrelCoder::BOOL ||
                  (type >= OstrelCoder::INT16 && type <= OstrelCoder::UINT64);
    // The range test relies on the codes from INT16 to UINT64 being consecutive. INT8 and UINT8
    // lie outside it because they travel as one raw byte.
    if (!varint)
        inconvertibleType();
    decoded(d.readVarLong());
}
void Field::TStamp::encode(OstrelEncoder& e, int64_t tag, Node&) {
    if (!present)
        return;
    if (!value)
        return encodeNull(e, tag);
    e.writeTag(tag, OstrelCoder::TSTAMP);
    e.writeVarLong(*value);
}
std::string Field::TStamp::valueText() const {
    return dateText(*value);
}

void Field::node::decode(OstrelDecoder& d, Node&, int32_t type) {
    if (decodeNull(d, type, OstrelCoder::NODE, true)) {
        // This class has no decoded helper, so value and present are set here directly.
        value = nullptr;
        present = true;
        return;
    }
    checkExact(type, OstrelCoder::NODE);
    std::shared_ptr<Node> created = cls.create != nullptr ? cls.create() : nullptr;
    // A class without a factory, or a factory that returns null, is a programming error and so a
    // logic_error, not a DecodeException.
    if (!created)
        throw std::logic_error("InstantiationException while instantiating node");
    // Taken before the move below, which leaves created empty.
    Node& child = *created;
    value = std::move(created);
    // The child is attached before its content is read, so if readFrom throws, the field is
    // present and holds whatever the child had taken in by then.
    present = true;
    int32_t count = d.readVarInt();
    // The child reads from a decoder of its own, made for count bytes, and not from d.
    OstrelDecoder content = d.getBytesAsDecoder(count);
    child.readFrom(content);
}
void Field::node::encode(OstrelEncoder& e, int64_t tag, Node& parent) {
    if (!present)
        return;
    if (!value)
        return encodeNull(e, tag);
    // The tag is handed down to the child; nothing is written at this level for a real value.
    value->encode(e, tag, parent);
}
std::optional<std::string> Field::node::getString() const {
    // An absent field throws here; only a present null gives the text null.
    checkIfPresentGet();
    return value ? valueText() : std::string("null");
}
std::string Field::node::debugDump() const {
    if (!present)
        return "Not present";
    if (!value)
        return "Is null";
    return "DebugDump of node is currently not supported.";
}
std::string Field::node::valueText() const {
    // Needs a non-null value, which getString tests before calling.
    return value->toString();
}

}  // namespace norvane::ostrel
