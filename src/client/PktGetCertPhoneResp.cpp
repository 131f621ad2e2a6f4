/*
 * Renders the response as text for diagnostics, leaving out absent fields and showing byte arrays
 * by length.
 */
#include "client/PktGetCertPhoneResp.h"

#include <cstdio>

namespace norvane::client {

namespace {

// A tag for a byte array: its length, not its bytes.
std::string arrayTag(const ostrel::Field::ByteArr& field) {
    // A field can be present and still null, so this test must come before get() is dereferenced.
    if (field.isNull())
        return "null";
    return "byte[" + std::to_string(field.get()->size()) + "]";
}

}  // namespace

// A response holding only a 4-byte cert gives "PktGetCertPhoneResp:, cert:byte[4]".
std::string PktGetCertPhoneResp::toString() const {
    std::string s = "PktGetCertPhoneResp:";
    s += presentText(responseCode, ", responseCode:");
    s += presentText(errorMessage, ", errorMessage:'", "'");
    s += presentText(subcertid, ", subcertid:");
    s += presentText(phoneNum, ", phoneNum:");
    if (cookie.isPresent())
        s += ", cookie:" + arrayTag(cookie);
    if (cert.isPresent())
        s += ", cert:" + arrayTag(cert);
    return s;
}

}  // namespace norvane::client
