/*
 * Appends Vuvi fields to one growing string. Each typed add method makes the text form through
 * VuviComn and puts a '|' before it; absent values all end in addNullPointer. The calls must come
 * in document order, since nothing written is revisited and nesting is not checked.
 */
#include "commons/vuvi/VuviSerializerHelper.h"

#include "commons/vuvi/VuviComn.h"
#include "commons/vuvi/VuviObject.h"

namespace qorvel::vuvi {

VuviSerializerHelper::VuviSerializerHelper() = default;

VuviSerializerHelper::~VuviSerializerHelper() = default;

void VuviSerializerHelper::addVuviValue(const VuviValue* value) {
    // A value object without text and a missing value object give the same "|~4", so a reader
    // cannot tell them apart.
    if (value == nullptr || !value->gValue) {
        addNullPointer();
        return;
    }
    addRawField(*value->gValue);
}

void VuviSerializerHelper::addBoolean(bool value) {
    addRawField(value ? "T" : "F");
}

void VuviSerializerHelper::addByte(int8_t value) {
    addRawField(std::to_string(value));
}

void VuviSerializerHelper::addByteArray(const std::optional<Bytes>& value) {
    if (!value) {
        addNullPointer();
        return;
    }
    // The digits go straight into the document, without a temporary string; the bytes 50 and 25
    // give "|X3219".
    gSB.append("|X");
    VuviComn::getHexStringFromByteArray(*value, gSB);
}

void VuviSerializerHelper::addChar(char16_t value) {
    addRawField(VuviComn::encodeCharForSerialization(value));
}

void VuviSerializerHelper::addDate(const std::optional<Date>& value) {
    if (!value) {
        addNullPointer();
        return;
    }
    addRawField(VuviComn::formatDate(*value));
}

void VuviSerializerHelper::addDouble(double value) {
    addRawField(VuviComn::formatDouble(value));
}

void VuviSerializerHelper::addFloat(float value) {
    addDouble(static_cast<double>(value));
}

void VuviSerializerHelper::addHeader() {
    gSB.append(VuviComn::ARGOSERIALIZATIONVERSION_1);
    // This bar also serves as the separator before the root object, so the root is written with
    // objectStart and no memberStart.
    gSB.push_back('|');
}

void VuviSerializerHelper::addInt(int32_t value) {
    addRawField(std::to_string(value));
}

void VuviSerializerHelper::addLong(int64_t value) {
    addRawField(std::to_string(value));
}

void VuviSerializerHelper::addNullPointer() {
    gSB.append("|~4");
}

void VuviSerializerHelper::addShort(int16_t value) {
    addRawField(std::to_string(value));
}

void VuviSerializerHelper::addString(const std::optional<std::string>& value) {
    if (!value) {
        addNullPointer();
        return;
    }
    // The text is escaped into the buffer directly, so only the separator is added here; an empty
    // text leaves a bare '|'.
    gSB.push_back('|');
    VuviComn::encodeStringForSerialization(*value, gSB);
}

}  // namespace qorvel::vuvi
