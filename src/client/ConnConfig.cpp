/*
 * Loads the connection's configuration from the store into typed fields and turns those fields
 * back into text entries. Loading reads the sign-up state first, because it decides whether the
 * sign-up entries take part at all. Writing goes through one ordered list of keys and texts: a
 * plain save applies it entry by entry, while finishing a sign-up hands the same list to the store
 * together with the certificate in a single call.
 */
#include "client/ConnConfig.h"

#include <charconv>
#include <stdexcept>

#include "client/DataProvider.h"
#include "crng/CryptoException.h"
#include "log2/Log.h"
#include "utils/BYTES.h"

namespace norvane::client {

namespace {

const log2::LogBind Log("ConnConfig");

// Decimal text; std::invalid_argument in the platform's wording otherwise.
template <typename T>
T parseDecimal(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be used up: "12x" stops at the x, so ptr is not end and the call throws.
    // from_chars also takes no leading space or plus sign, and a number too large for T sets ec.
    if (ec != std::errc() || ptr != end || text.empty())
        throw std::invalid_argument("For input string: \"" + text + "\"");
    return value;
}

}  // namespace

// A stored value that load refuses makes the constructor throw, so no half-read object comes to
// exist.
ConnConfig::ConnConfig(std::shared_ptr<DataProvider> provider) : dp(std::move(provider)) {
    load();
}

void ConnConfig::load() {
    // Later calls return here and keep the values in memory, which may be newer than the store's.
    if (configLoaded)
        return;
    signupState = signupStateDecode(loadInt(kState, toInt(SignupState::NOT_STARTED)));
    if (signupState != SignupState::COMPLETED) {
        // A missing answer code reads as 65535, not as the struct's -1: Connection::signupOK
        // accepts codes below 32, and -1 would pass.
        signup.signupReqRespCode = loadInt(kSignupReqRespCode, 65535);
        signup.signupReqRespMsg = loadStr(kSignupReqRespMsg);
        signup.signupConfirmReqRespCode = loadInt(kSignupConfirmReqRespCode, 65535);
        signup.signupConfirmReqRespMsg = loadStr(kSignupConfirmReqRespMsg);
        signup.cookie = loadBytes(kCookie);
        signup.key = loadBytes(kSignupKey);
        signup.certInfo = loadBytes(kCertInfo);
        signup.phoneNum = loadStr(kSignupPhoneNum);
        signup.email = loadStr(kSignupEmail);
        signup.language = loadStr(kSignupLanguage);
    }
    type = loadStr(kType);
    phoneNum = loadStr(kPhoneNum);
    email = loadStr(kEmail);
    language = loadStr(kLanguage);
    subcertid = loadSubCertId(kSubid);
    mycert = loadBytes(kMycert);
    if (mycert) {
        try {
            key = std::make_shared<crng::Crng25519::Key>(std::span<const uint8_t>(*mycert));
        } catch (const crng::CryptoException& e) {
            Log.e("login", std::string("crypto: ") + e.what(), e);
            // mycert keeps its bytes even when they do not parse, so a later save writes the same
            // record back. Connection::login refuses a null key.
            key = nullptr;
        }
    }
    configLoaded = true;
}

std::vector<DataProvider::ConfigEntry> ConnConfig::entries() const {
    std::vector<DataProvider::ConfigEntry> out;
    const auto bytes = [](const std::optional<Bytes>& b) -> std::optional<std::string> {
        if (!b)
            return std::nullopt;
        return utils::BYTES::base64_encode(*b);
    };
    const bool completed = signupState == SignupState::COMPLETED;
    if (!completed) {
        out.emplace_back(kSignupReqRespCode, std::to_string(signup.signupReqRespCode));
        out.emplace_back(kSignupReqRespMsg, signup.signupReqRespMsg);
        out.emplace_back(kSignupConfirmReqRespCode,
                         std::to_string(signup.signupConfirmReqRespCode));
        out.emplace_back(kSignupConfirmReqRespMsg, signup.signupConfirmReqRespMsg);
        out.emplace_back(kCookie, bytes(signup.cookie));
        out.emplace_back(kSignupKey, bytes(signup.key));
        out.emplace_back(kCertInfo, bytes(signup.certInfo));
        out.emplace_back(kSignupPhoneNum, signup.phoneNum);
        out.emplace_back(kSignupEmail, signup.email);
        out.emplace_back(kSignupLanguage, signup.language);
    }
    out.emplace_back(kType, type);
    out.emplace_back(kPhoneNum, phoneNum);
    out.emplace_back(kEmail, email);
    out.emplace_back(kLanguage, language);
    out.emplace_back(kSubid, subcertid ? std::optional<std::string>(std::to_string(subcertid->raw))
                                       : std::nullopt);
    out.emplace_back(kMycert, bytes(mycert));
    // The state follows the identity entries: a save that fails before this one leaves the old
    // state in the store.
    out.emplace_back(kState, std::to_string(toInt(signupState)));
    // Only once the identity and its state are stored: until then the sign-up entries (the key
    // material among them) are all a failed save could fall back on.
    if (completed)
        for (const char* k : kSignupKeys)
            out.emplace_back(k, std::nullopt);
    return out;
}

// Each entry is its own store call, so a failure part-way leaves the earlier entries written.
void ConnConfig::save() {
    for (const auto& [key, value] : entries()) {
        if (value)
            dp->configSave(key, *value);
        else
            dp->configDelete(key);
    }
}

void ConnConfig::completeSignup(const crng::SubCertId& id,
                                std::shared_ptr<crng::Crng25519::Key> k) {
    // Built aside: a failed write leaves this configuration the sign-up it was, like the file.
    ConnConfig completed = *this;
    completed.subcertid = id;
    completed.key = std::move(k);
    // The key passed in must not be null; it is dereferenced here.
    completed.mycert = completed.key->exportCert();
    completed.phoneNum = signup.phoneNum;
    completed.email = signup.email;
    completed.signupState = SignupState::COMPLETED;
    dp->signupCompletionSave(id, *completed.mycert, completed.entries());
    *this = std::move(completed);
}

std::optional<std::string> ConnConfig::loadStr(const std::string& k) {
    return dp->configLoad(k);
}

int32_t ConnConfig::loadInt(const std::string& k, int32_t def) {
    const auto v = dp->configLoad(k);
    // Only a missing entry gives def; text that is not a decimal number throws.
    return v ? parseDecimal<int32_t>(*v) : def;
}

int64_t ConnConfig::loadLong(const std::string& k, int64_t def) {
    const auto v = dp->configLoad(k);
    return v ? parseDecimal<int64_t>(*v) : def;
}

std::optional<ConnConfig::Bytes> ConnConfig::loadBytes(const std::string& k) {
    return utils::BYTES::base64_decode_passNull(dp->configLoad(k));
}

std::optional<crng::SubCertId> ConnConfig::loadSubCertId(const std::string& k) {
    const auto v = dp->configLoad(k);
    if (!v)
        return std::nullopt;
    return crng::SubCertId(parseDecimal<int64_t>(*v));
}

void ConnConfig::saveStr(const std::optional<std::string>& value, const std::string& k) {
    if (value)
        dp->configSave(k, *value);
    else
        dp->configDelete(k);
}

void ConnConfig::saveInt(int32_t value, const std::string& k) {
    dp->configSave(k, std::to_string(value));
}

// The default is stored as absence: with def 65535, saving 65535 deletes the entry, and loadInt
// with the same def returns 65535. Reading with another default would give another number.
void ConnConfig::saveInt(int32_t value, const std::string& k, int32_t def) {
    if (value == def)
        dp->configDelete(k);
    else
        dp->configSave(k, std::to_string(value));
}

void ConnConfig::saveLong(int64_t value, const std::string& k, int64_t def) {
    if (value == def)
        dp->configDelete(k);
    else
        dp->configSave(k, std::to_string(value));
}

void ConnConfig::saveBytes(const std::optional<Bytes>& bytes, const std::string& k) {
    if (bytes)
        dp->configSave(k, utils::BYTES::base64_encode(*bytes));
    else
        dp->configDelete(k);
}

void ConnConfig::saveSubCertId(const std::optional<crng::SubCertId>& id, const std::string& k) {
    if (id)
        dp->configSave(k, std::to_string(id->raw));
    else
        dp->configDelete(k);
}

// Clears the store only. The signup fields keep their values, so a save before completion writes
// them out again.
void ConnConfig::deleteSignupState() {
    for (const char* k : kSignupKeys)
        dp->configDelete(k);
}

}  // namespace norvane::client
