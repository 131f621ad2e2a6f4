/*
 * Keeps the fixed set of server result codes in one table and answers lookups by number. The named
 * constants and the lookup functions go through table(), so a constant and fromCode with the same
 * number give the same object. Nothing is added after the table is built, and callers outside get
 * only const access.
 */
#include "client/ERR.h"

#include <stdexcept>

#include "commons/qvLifetime.h"

namespace norvane::client {

const ErrCodeEntry& ErrTable::add(int32_t code, std::string msg) {
    auto [it, inserted] = entries_.try_emplace(code);
    if (!inserted)
        throw std::runtime_error("Trying to add duplicate error code");
    // Each entry has its own heap allocation, so the returned reference stays valid through later
    // adds and when the filled table is moved.
    it->second = std::make_unique<ErrCodeEntry>(code, std::move(msg));
    return *it->second;
}

const ErrCodeEntry* ErrTable::get(int32_t code) const {
    auto it = entries_.find(code);
    return it == entries_.end() ? nullptr : it->second.get();
}

namespace {

// Filled once, on first use, in table order.
ErrTable& table() {
    // A function-local static is built on demand and once, even if several threads arrive
    // together, so the constants below find it filled whenever their initialisers run.
    static const qorvel::commons::qvProcessLifetime<ErrTable> t(qorvel::commons::qvBuiltBy, [] {
        ErrTable tbl;
        tbl.add(0, "OK");
        tbl.add(128, "Server Error");
        tbl.add(129, "Signup Already Completed");
        tbl.add(130, "Nonexistent Signup Request");
        tbl.add(131, "Bad authentication code");
        tbl.add(132, "Invalid phone number");
        tbl.add(133, "Invalid email address");
        tbl.add(134, "Authentication failed");
        tbl.add(135, "Not authenticated");
        tbl.add(136, "Phone number reassigned");
        tbl.add(137, "SubCertId not found");
        tbl.add(138, "SubCertId expired");
        tbl.add(139, "SubCertId stale");
        tbl.add(140, "Duplicate message ID");
        return tbl;
    });
    return *t;
}

// Dereferences the lookup unchecked, so the code must be among those added above; a new constant
// needs its add line too.
const ErrCodeEntry& entry(int32_t code) {
    return *table().get(code);
}

}  // namespace

const ErrTable& ERR::TBL() {
    return table();
}

// These are bound during static initialisation. Initialisers in other source files may run earlier
// and should call fromCode instead.
const ErrCodeEntry& ERR::OK = entry(0);
const ErrCodeEntry& ERR::SERVER_ERROR = entry(128);
const ErrCodeEntry& ERR::SIGNUP_ALREADY_COMPLETED = entry(129);
const ErrCodeEntry& ERR::NONEXISTENT_SIGNUP_REQUEST = entry(130);
const ErrCodeEntry& ERR::BAD_AUTH_CODE = entry(131);
const ErrCodeEntry& ERR::PHONE_NUM_INVALID = entry(132);
const ErrCodeEntry& ERR::EMAIL_ADDR_INVALID = entry(133);
const ErrCodeEntry& ERR::AUTH_FAIL = entry(134);
const ErrCodeEntry& ERR::NOT_AUTHENTICATED = entry(135);
const ErrCodeEntry& ERR::PHONE_NUMBER_REASSIGNED = entry(136);
const ErrCodeEntry& ERR::SUBCERTID_NOT_FOUND = entry(137);
const ErrCodeEntry& ERR::SUBCERTID_EXPIRED = entry(138);
const ErrCodeEntry& ERR::SUBCERTID_STALE = entry(139);
const ErrCodeEntry& ERR::DUPLICATE_MESSAGE_ID = entry(140);

const ErrCodeEntry* ERR::fromCode(int32_t code) {
    return table().get(code);
}

// Returns a copy of the text: 131 gives "Bad authentication code", while 127, which has no entry,
// gives "Unknown error".
std::string ERR::msgFromCode(int32_t code) {
    const ErrCodeEntry* e = table().get(code);
    return e ? e->getMsg() : "Unknown error";
}

}  // namespace norvane::client
