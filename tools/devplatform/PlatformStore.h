#pragma once

#include "commons/qvThreadSafety.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crng/Crng25519.h"

namespace norvane::devplatform {

// A certificate the platform hands out: the holder's id and its type-4 key record.
struct IssuedCertificate {
    int64_t subid = 0;
    std::vector<uint8_t> record;
};

// A simulated handset: a phone number with its own key and certified record, whose certified
// information (a CertInfo) carries the number.
struct HandsetInfo {
    std::string phone;
    int64_t subid = 0;
    std::vector<uint8_t> record;
    std::vector<uint8_t> privateKey;  // 64 bytes
};

// What the platform remembers between runs, under its data directory: the certifier key
// ("certifier.key", mode 0600), and in "state.json" (mode 0600, written atomically after every
// change) the identities, the sign-ups and the handsets listed in "handsets.txt". Sign-up codes
// are kept only as salted hashes; the code itself goes to "codes/<e-mail>" (the e-mail that the
// user would receive). All operations are thread-safe.
class PlatformStore {
public:
    static constexpr const char* kCertifierFile = "certifier.key";
    static constexpr const char* kStateFile = "state.json";
    static constexpr const char* kHandsetsFile = "handsets.txt";
    static constexpr const char* kCodesDir = "codes";
    // Subscriber types of the ids the platform gives out.
    static constexpr int32_t kCertifierType = 0;
    static constexpr int32_t kIdentityType = 1;
    static constexpr int32_t kHandsetType = 2;
    // Unconfirmed sign-ups kept at most; beyond it the oldest is dropped, with its code file
    // unless another unconfirmed sign-up of the same address uses it.
    static constexpr size_t kMaxPendingSignups = 256;

    // Loads the directory's state, creating the certifier key, the state file, a sample
    // handsets.txt and the handsets it lists when missing. std::runtime_error on failure.
    explicit PlatformStore(const std::filesystem::path& dir,
                           size_t maxPendingSignups = kMaxPendingSignups);

    // The certifier's Ed25519 public key.
    std::vector<uint8_t> certifierPublicKey() const;

    // Starts a sign-up: a fresh cookie, and a code written to codes/<e-mail>. Returns a result
    // code (0, or EMAIL_ADDR_INVALID, SERVER_ERROR) and fills cookie on success.
    int32_t beginSignup(const std::string& email, const std::string& language,
                        const std::vector<uint8_t>& pubKey, std::vector<uint8_t>& cookie,
                        std::string& message);
    // Confirms a sign-up: NONEXISTENT_SIGNUP_REQUEST for an unknown cookie,
    // SIGNUP_ALREADY_COMPLETED for a used one, BAD_AUTH_CODE for a wrong code; 0 with a new
    // identity and its record, signed by the certifier.
    int32_t confirmSignup(const std::vector<uint8_t>& cookie, const std::string& code,
                          const std::vector<uint8_t>& certInfo, IssuedCertificate& issued,
                          std::string& message);

    // The Ed25519 public key of a signed-up identity.
    std::optional<std::vector<uint8_t>> identityPublicKey(int64_t subid) const;
    // A handset's certificate by its phone number, exactly as listed.
    std::optional<IssuedCertificate> certificateForPhone(const std::string& phone) const;
    // The certificate of an identity or a handset.
    std::optional<IssuedCertificate> certificateForId(int64_t subid) const;

    std::vector<HandsetInfo> handsets() const;
    // A handset by its id, only while its number is listed.
    std::optional<HandsetInfo> listedHandset(int64_t subid) const;
    std::filesystem::path codeFile(const std::string& email) const;

    // A syntactically plain e-mail address: local@domain from letters, digits and "._%+-".
    static bool isPlainEmail(const std::string& email);

private:
    struct Identity {
        int64_t subid = 0;
        std::string email;
        std::string language;
        std::vector<uint8_t> pubKey;
        std::vector<uint8_t> record;
    };
    struct Signup {
        std::vector<uint8_t> cookie;
        std::string email;
        std::string language;
        std::vector<uint8_t> pubKey;
        std::vector<uint8_t> codeHash;
        int64_t completedSubid = 0;  // 0 while unconfirmed
    };

    void loadCertifier() QV_REQUIRES(lock_);
    void loadState() QV_REQUIRES(lock_);
    void syncHandsets() QV_REQUIRES(lock_);
    void saveLocked() QV_REQUIRES(lock_);
    IssuedCertificate certifyLocked(int64_t subNumber, int32_t subType,
                                    const std::vector<uint8_t>& pubKey,
                                    const std::vector<uint8_t>& info) QV_REQUIRES(lock_);
    // A handset record's certified information: its phone number, as listed.
    static std::vector<uint8_t> handsetInfo(const std::string& phone);
    static bool recordCarriesPhone(const std::vector<uint8_t>& record, const std::string& phone);
    static std::vector<uint8_t> codeHash(const std::vector<uint8_t>& cookie,
                                         const std::string& code);

    const std::filesystem::path dir_;
    const size_t maxPending_;
    mutable qorvel::commons::qvMutex lock_;
    std::shared_ptr<crng::Crng25519::Key> certifier_ QV_GUARDED_BY(lock_);
    int64_t nextSubscriber_ QV_GUARDED_BY(lock_) = 1;
    std::map<int64_t, Identity> identities_ QV_GUARDED_BY(lock_);
    std::vector<Signup> signups_ QV_GUARDED_BY(lock_);
    std::map<int64_t, HandsetInfo> handsets_ QV_GUARDED_BY(lock_);
    std::map<std::string, int64_t> handsetByPhone_ QV_GUARDED_BY(lock_);  // the numbers listed now
};

}  // namespace norvane::devplatform
