#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/SignupState.h"
#include "crng/Crng25519.h"
#include "crng/SubCertId.h"

namespace norvane::client {

class DataProvider;

// The connection's typed view of its configuration entries in the store: sign-up progress and
// details, identity type, contact data, certificate id and the identity's key record. Every
// entry is text: numbers in decimal, byte arrays in standard Base64; a null value deletes the
// entry. Loaded once; takes no lock of its own.
class ConnConfig {
public:
    using Bytes = std::vector<uint8_t>;

    // Details of a sign-up in progress (the "s." entries).
    struct Signup {
        std::optional<std::string> authCode;  // never stored
        int32_t signupReqRespCode = -1;
        std::optional<std::string> signupReqRespMsg;
        int32_t signupConfirmReqRespCode = -1;
        std::optional<std::string> signupConfirmReqRespMsg;
        std::optional<Bytes> cookie;
        std::optional<Bytes> key;
        std::optional<Bytes> certInfo;
        std::optional<std::string> phoneNum;
        std::optional<std::string> email;
        std::optional<std::string> language;
    };

    static constexpr const char* kState = "state";
    static constexpr const char* kSignupReqRespCode = "s.signupReqRespCode";
    static constexpr const char* kSignupReqRespMsg = "s.signupReqRespMsg";
    static constexpr const char* kSignupConfirmReqRespCode = "s.signupConfirmReqRespCode";
    static constexpr const char* kSignupConfirmReqRespMsg = "s.signupConfirmReqRespMsg";
    static constexpr const char* kCookie = "s.cookie";
    static constexpr const char* kSignupKey = "s.key";
    static constexpr const char* kCertInfo = "s.certInfo";
    static constexpr const char* kSignupPhoneNum = "s.phoneNum";
    static constexpr const char* kSignupEmail = "s.email";
    static constexpr const char* kSignupLanguage = "s.language";
    static constexpr const char* kType = "type";
    static constexpr const char* kPhoneNum = "phoneNum";
    static constexpr const char* kEmail = "email";
    static constexpr const char* kLanguage = "language";
    static constexpr const char* kSubid = "subid";
    static constexpr const char* kMycert = "mycert";
    static constexpr const char* kSignupKeys[] = {kSignupReqRespCode,
                                                  kSignupReqRespMsg,
                                                  kSignupConfirmReqRespCode,
                                                  kSignupConfirmReqRespMsg,
                                                  kCookie,
                                                  kSignupKey,
                                                  kCertInfo,
                                                  kSignupPhoneNum,
                                                  kSignupEmail,
                                                  kSignupLanguage};

    // Sets the fields to their initial values, then load().
    explicit ConnConfig(std::shared_ptr<DataProvider> dp);

    // Reads the store once. A stored number that is not decimal text, a negative "subid" or an
    // unknown state fails and leaves the configuration unloaded; an unreadable "mycert" only
    // leaves key null (logged).
    void load();
    // Writes the whole configuration; after completion the sign-up entries are deleted, last.
    void save();
    // Completes the sign-up with the issued identity (key holds its private part): takes the
    // sign-up's contact data and writes the certificate and the whole configuration in one step
    // of the store.
    void completeSignup(const crng::SubCertId& id, std::shared_ptr<crng::Crng25519::Key> key);
    // What save writes, in order: each key with its text, or std::nullopt to remove it.
    [[nodiscard]] std::vector<std::pair<std::string, std::optional<std::string>>> entries() const;
    void setDataProvider(std::shared_ptr<DataProvider> dp) { this->dp = std::move(dp); }

    std::optional<std::string> loadStr(const std::string& key);
    int32_t loadInt(const std::string& key, int32_t def);
    int64_t loadLong(const std::string& key, int64_t def);
    std::optional<Bytes> loadBytes(const std::string& key);
    std::optional<crng::SubCertId> loadSubCertId(const std::string& key);

    void saveStr(const std::optional<std::string>& value, const std::string& key);
    void saveInt(int32_t value, const std::string& key);
    void saveInt(int32_t value, const std::string& key, int32_t def);
    void saveLong(int64_t value, const std::string& key, int64_t def);
    void saveBytes(const std::optional<Bytes>& bytes, const std::string& key);
    void saveSubCertId(const std::optional<crng::SubCertId>& id, const std::string& key);
    // Deletes the ten sign-up entries.
    void deleteSignupState();

    Signup signup;
    std::shared_ptr<DataProvider> dp;
    SignupState signupState = SignupState::NOT_STARTED;
    std::optional<std::string> type;  // "app" or "api"
    std::optional<std::string> phoneNum;
    std::optional<std::string> email;
    std::optional<std::string> language;
    std::optional<crng::SubCertId> subcertid;
    std::optional<Bytes> mycert;
    std::shared_ptr<crng::Crng25519::Key> key;  // built from mycert by load, never stored
    bool configLoaded = false;
};

}  // namespace norvane::client
