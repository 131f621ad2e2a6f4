#include "commons/vuvi/VuviSerializerHelper.h"

#include "commons/vuvi/VuviComn.h"
#include "commons/vuvi/VuviObject.h"

#include <unicode/decimfmt.h>
#include <unicode/unistr.h>

namespace qorvel::vuvi {

VuviSerializerHelper::VuviSerializerHelper() {
    UErrorCode status = U_ZERO_ERROR;
    auto fmt =
        std::make_unique<icu::DecimalFormat>(icu::UnicodeString("#########0.0000000000"), status);
    if (U_SUCCESS(status)) {
        fmt->setRoundingMode(icu::DecimalFormat::kRoundHalfEven);
        gFmt = std::move(fmt);
    }
}

VuviSerializerHelper::~VuviSerializerHelper() = default;

void VuviSerializerHelper::addVuviValue(const VuviValue* value) {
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
    if (!gFmt) {
        addRawField(VuviComn::formatDouble(value));
        return;
    }
    icu::UnicodeString text;
    gFmt->format(value, text);
    std::string out;
    text.toUTF8String(out);
    addRawField(out);
}

void VuviSerializerHelper::addFloat(float value) {
    addDouble(static_cast<double>(value));
}

void VuviSerializerHelper::addHeader() {
    gSB.append(VuviComn::ARGOSERIALIZATIONVERSION_1);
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
    gSB.push_back('|');
    VuviComn::encodeStringForSerialization(*value, gSB);
}

}  // namespace qorvel::vuvi
