/*
 * Reads fixed-size values and byte runs through the data reader, turning its NoMoreDataException
 * into a DecodeException that keeps the original as cause.
 */
#include "ostrel/OstrelDecoder.h"

namespace norvane::ostrel {

namespace {

// A separate function, so that the constructor can translate the failure while it is still
// initializing its member.
utils::ByteArrayDataReader subReader(utils::ByteArrayDataReader& parent, int32_t count) {
    try {
        return parent.getDataReader(count);
    } catch (const utils::NoMoreDataException&) {
        throw DecodeException("", std::current_exception());
    }
}

}  // namespace

OstrelDecoder::OstrelDecoder(OstrelDecoder& parent, int32_t count)
    : data(subReader(parent.data, count)) {}

// Call only from within a catch block: elsewhere std::current_exception() is null and the cause
// would be lost.
void OstrelDecoder::formatFailure() {
    throw DecodeException("", std::current_exception());
}

void OstrelDecoder::shortFailure() {
    throw DecodeException("", std::current_exception());
}

int8_t OstrelDecoder::readByte() {
    try {
        return data.readByte();
    } catch (const utils::NoMoreDataException&) {
        shortFailure();
    }
}

// The view is taken first, so a shortage throws before the vector is allocated.
std::vector<uint8_t> OstrelDecoder::readBytes(int32_t count) {
    auto view = readView(count);
    return std::vector<uint8_t>(view.begin(), view.end());
}

std::span<const uint8_t> OstrelDecoder::readView(int32_t count) {
    try {
        return data.readView(count);
    } catch (const utils::NoMoreDataException&) {
        shortFailure();
    }
}

double OstrelDecoder::readDouble() {
    try {
        return data.readDoubleLE();
    } catch (const utils::NoMoreDataException&) {
        shortFailure();
    }
}

float OstrelDecoder::readFloat() {
    try {
        return data.readFloatLE();
    } catch (const utils::NoMoreDataException&) {
        shortFailure();
    }
}

}  // namespace norvane::ostrel
