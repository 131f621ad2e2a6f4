/*
 * Keeps the platform's signing key, sign-ups, identities and handsets in memory and mirrors them
 * to a JSON file that is rewritten in full at each save. The constructor loads the certifier key
 * first, then the saved state, then matches the handsets to the list file, because issuing a
 * handset record needs both the key and the saved subscriber counter. A sign-up takes two calls:
 * the first stores a pending entry and writes its code to a file, the second checks the code and
 * turns the entry into an identity. Identities and handsets get their records from one signing
 * helper and their numbers from one counter. The private helpers that touch this state expect the
 * lock to be held already.
 */
#include "PlatformStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "PlatformFiles.h"
#include "client/CertInfo.h"
#include "client/ERR.h"
#include "crng/SubCertId.h"
#include "crng/SubOnlyId.h"
#include "utils/BYTES.h"

namespace norvane::devplatform {

using client::ERR;
using crng::Crng25519;
using Json = nlohmann::json;

namespace {

constexpr const char* kSampleHandsets =
    "# Simulated handsets of the loopback platform: one phone number a line (digits only, as the\n"
    "# client accepts them).\n"
    "15550100001\n"
    "15550100002\n";

// Throws when the generator fails, so a cookie or a sign-up code is not made from the zero-filled
// buffer.
std::vector<uint8_t> randomBytes(size_t n) {
    std::vector<uint8_t> out(n);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        throw std::runtime_error("no random bytes");
    return out;
}

std::string hexOf(const std::vector<uint8_t>& bytes) {
    return utils::BYTES::hex_encode(bytes);
}

// A missing or non-string member raises a JSON exception, which loadState reports as a corrupt
// file; bad hexadecimal raises a runtime_error that passes through loadState with its own text.
std::vector<uint8_t> bytesOf(const Json& j, const char* name) {
    auto decoded = utils::BYTES::from_hex(j.at(name).get<std::string>());
    if (!decoded)
        throw std::runtime_error(std::string("bad hexadecimal in ") + name);
    return *decoded;
}

// A listed phone number: an optional "+" and 1 to 31 digits.
bool isPhoneNumber(const std::string& s) {
    if (s.empty() || s.size() > 32)
        return false;
    size_t i = s[0] == '+' ? 1 : 0;
    // A lone "+" ends here: i is 1 and so is the size.
    if (i == s.size())
        return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// The carriage return counts as white space, so a list file with CRLF line ends gives the same
// numbers as one with LF.
std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n";
    size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

}  // namespace

// At least one pending sign-up is allowed. With a limit of 0, beginSignup would find the limit
// reached with no pending entry to drop, and would use the end iterator.
PlatformStore::PlatformStore(const std::filesystem::path& dir, size_t maxPendingSignups)
    : dir_(dir), maxPending_(std::max<size_t>(maxPendingSignups, 1)) {
    PlatformFiles::ensureDirectory(dir_ / kCodesDir, 0700);
    // No other thread can see the object yet; the lock is taken because the helpers below are
    // declared to require it.
    qorvel::commons::qvLockGuard guard(lock_);
    loadCertifier();
    loadState();
    syncHandsets();
    // Saved even if nothing was loaded, so that new handsets, records issued again and the
    // advanced counter are on disk before any of them is handed out.
    saveLocked();
}

// Reads the raw private key as hexadecimal text, 128 digits for 64 bytes, or makes a key when the
// file does not exist. A file with other content is an error and is not replaced, since a new key
// would not match the records already signed.
void PlatformStore::loadCertifier() {
    const auto path = dir_ / kCertifierFile;
    std::optional<std::string> text = PlatformFiles::readFile(path, 4096);
    std::vector<uint8_t> raw;
    if (text) {
        auto decoded = utils::BYTES::from_hex(trimmed(*text));
        if (!decoded || decoded->size() != 64)
            throw std::runtime_error("bad certifier key in " + path.string());
        raw = std::move(*decoded);
    } else {
        raw = Crng25519::Key::newEphemeral()->exportRawPrivate();
        // Written before the key signs anything: if the write fails, no record exists whose signer
        // would be lost at the next start.
        PlatformFiles::writeAtomically(path, hexOf(raw) + "\n", 0600);
    }
    certifier_ = Crng25519::Key::fromRawPrivate(raw);
    OPENSSL_cleanse(raw.data(), raw.size());
    // The file holds the key bytes alone, so the certifier's id is set at each load, with
    // subscriber number 1 of its type.
    certifier_->subid = crng::SubCertId(crng::SubOnlyId(kCertifierType, 1), 1).raw;
}

// Without a file the counter stays at 1 and the containers stay empty, as on a first run. The
// phone index is not restored here: syncHandsets builds it from the list file, so a handset can be
// loaded and yet not be listed.
void PlatformStore::loadState() {
    const auto path = dir_ / kStateFile;
    std::optional<std::string> text = PlatformFiles::readFile(path);
    if (!text)
        return;
    try {
        Json j = Json::parse(*text);
        nextSubscriber_ = j.at("nextSubscriber").get<int64_t>();
        for (const Json& e : j.at("identities")) {
            Identity id;
            id.subid = e.at("subid").get<int64_t>();
            id.email = e.at("email").get<std::string>();
            id.language = e.at("language").get<std::string>();
            id.pubKey = bytesOf(e, "pubKey");
            id.record = bytesOf(e, "record");
            // std::move is only a cast, so the id is still readable as the key; the contents move
            // when the assignment runs. An id that occurs twice in the file keeps its later entry.
            identities_[id.subid] = std::move(id);
        }
        for (const Json& e : j.at("signups")) {
            Signup s;
            s.cookie = bytesOf(e, "cookie");
            s.email = e.at("email").get<std::string>();
            s.language = e.at("language").get<std::string>();
            s.pubKey = bytesOf(e, "pubKey");
            s.codeHash = bytesOf(e, "codeHash");
            s.completedSubid = e.at("completedSubid").get<int64_t>();
            // Appending keeps the saved order, oldest first, which beginSignup relies on when it
            // drops the oldest pending entry.
            signups_.push_back(std::move(s));
        }
        for (const Json& e : j.at("handsets")) {
            HandsetInfo h;
            h.phone = e.at("phone").get<std::string>();
            h.subid = e.at("subid").get<int64_t>();
            h.record = bytesOf(e, "record");
            h.privateKey = bytesOf(e, "privateKey");
            if (h.privateKey.size() != 64)
                throw std::runtime_error("bad handset key");
            handsets_[h.subid] = std::move(h);
        }
    } catch (const Json::exception& e) {
        throw std::runtime_error("corrupt " + path.string() + ": " + e.what());
    }
}

std::vector<uint8_t> PlatformStore::handsetInfo(const std::string& phone) {
    client::CertInfo info;
    info.phoneNum.set(phone);
    return info.toBytes();
}

// Unpacks the number from the record's certified information and compares it as text. A record
// that cannot be parsed counts as not carrying the number, so syncHandsets issues it again and the
// start does not fail.
bool PlatformStore::recordCarriesPhone(const std::vector<uint8_t>& record,
                                       const std::string& phone) {
    try {
        const auto info = Crng25519::Key(std::span<const uint8_t>(record)).getInfo();
        if (!info)
            return false;
        const auto certInfo = client::CertInfo::fromBytes_CertInfo(*info);
        return certInfo && certInfo->phoneNum.isSet() && *certInfo->phoneNum.get() == phone;
    } catch (const std::exception&) {
        return false;
    }
}

// Makes the phone index match the list file, issuing keys and records for numbers not seen before.
// A handset whose number was removed stays in handsets_ with its key, so listing the number again
// brings back the same id.
void PlatformStore::syncHandsets() {
    const auto path = dir_ / kHandsetsFile;
    std::optional<std::string> text = PlatformFiles::readFile(path, 1u << 20);
    if (!text) {
        PlatformFiles::writeAtomically(path, kSampleHandsets, 0644);
        text = kSampleHandsets;
    }
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string phone = trimmed(line);
        if (phone.empty() || phone[0] == '#')
            continue;
        if (!isPhoneNumber(phone)) {
            std::cerr << "handsets.txt: ignoring \"" << PlatformFiles::safeFileName(phone)
                      << "\": not a phone number\n";
            continue;
        }
        // A number listed twice is taken once; otherwise the second line would repeat the search
        // for nothing.
        if (handsetByPhone_.count(phone) != 0)
            continue;
        auto known = std::find_if(handsets_.begin(), handsets_.end(),
                                  [&](const auto& e) { return e.second.phone == phone; });
        if (known != handsets_.end()) {
            // Records issued before they carried the number are issued again, same id and key.
            HandsetInfo& h = known->second;
            if (!recordCarriesPhone(h.record, h.phone)) {
                auto key = Crng25519::Key::fromRawPrivate(h.privateKey);
                // The subscriber number is taken from the existing id, so the new record belongs
                // to the same id and the counter does not move.
                const crng::SubCertId id(h.subid);
                h.record = certifyLocked(id.getSubNumber(), kHandsetType, key->exportRawPubKey(),
                                         handsetInfo(h.phone))
                               .record;
                key->destroy();
            }
            handsetByPhone_[phone] = known->first;
            continue;
        }
        auto key = Crng25519::Key::newEphemeral();
        HandsetInfo h;
        h.phone = phone;
        const int64_t number = nextSubscriber_++;
        IssuedCertificate cert =
            certifyLocked(number, kHandsetType, key->exportRawPubKey(), handsetInfo(phone));
        h.subid = cert.subid;
        h.record = std::move(cert.record);
        h.privateKey = key->exportRawPrivate();
        key->destroy();
        // The id is read here before the next line moves h into the map. Both maps are filled
        // together, which lets the lookups use handsets_.at without a check.
        handsetByPhone_[phone] = h.subid;
        handsets_[h.subid] = std::move(h);
    }
}

// Writes the whole state each time; binary fields become hexadecimal because JSON has no byte
// type. The phone index is left out since it follows from the list file at the next start.
void PlatformStore::saveLocked() {
    Json j;
    j["nextSubscriber"] = nextSubscriber_;
    j["identities"] = Json::array();
    for (const auto& [subid, id] : identities_)
        j["identities"].push_back({{"subid", subid},
                                   {"email", id.email},
                                   {"language", id.language},
                                   {"pubKey", hexOf(id.pubKey)},
                                   {"record", hexOf(id.record)}});
    j["signups"] = Json::array();
    for (const Signup& s : signups_)
        j["signups"].push_back({{"cookie", hexOf(s.cookie)},
                                {"email", s.email},
                                {"language", s.language},
                                {"pubKey", hexOf(s.pubKey)},
                                {"codeHash", hexOf(s.codeHash)},
                                {"completedSubid", s.completedSubid}});
    j["handsets"] = Json::array();
    for (const auto& [subid, h] : handsets_)
        j["handsets"].push_back({{"phone", h.phone},
                                 {"subid", subid},
                                 {"record", hexOf(h.record)},
                                 {"privateKey", hexOf(h.privateKey)}});
    // Texts from outside may hold bytes that are no UTF-8: replace them rather than fail.
    PlatformFiles::writeAtomically(
        dir_ / kStateFile, j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n", 0600);
}

// Builds the id from type and number and signs a record for the same pair; the final 1 appears in
// both calls and has to agree. Empty information is passed as absent rather than as an empty
// block.
IssuedCertificate PlatformStore::certifyLocked(int64_t subNumber, int32_t subType,
                                               const std::vector<uint8_t>& pubKey,
                                               const std::vector<uint8_t>& info) {
    const crng::SubOnlyId sub(subType, subNumber);
    IssuedCertificate out;
    out.subid = crng::SubCertId(sub, 1).raw;
    out.record =
        certifier_->certify(sub, pubKey, info.empty() ? std::nullopt : std::optional(info), 1);
    return out;
}

std::vector<uint8_t> PlatformStore::certifierPublicKey() const {
    qorvel::commons::qvLockGuard guard(lock_);
    return certifier_->exportRawPubKey();
}

// The shortest address accepted is "a@b": a dot in the domain is not required, but "a@.b" and
// "a@b." are refused. The signs "_", "%" and "+" are allowed only before the "@".
bool PlatformStore::isPlainEmail(const std::string& email) {
    if (email.size() < 3 || email.size() > 254)
        return false;
    const size_t at = email.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == email.size() ||
        email.find('@', at + 1) != std::string::npos)
        return false;
    for (size_t i = 0; i < email.size(); ++i) {
        const char c = email[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                           (i < at && (c == '_' || c == '%' || c == '+')) || i == at;
        if (!plain)
            return false;
    }
    return email[at + 1] != '.' && email.back() != '.';
}

// One file for each address, so a later sign-up of the same address overwrites the earlier code.
std::filesystem::path PlatformStore::codeFile(const std::string& email) const {
    return dir_ / kCodesDir / PlatformFiles::safeFileName(email);
}

// SHA-256 over the cookie followed by the code. The cookie is random for each sign-up, so equal
// codes give different hashes. The joined buffer holds the code in clear and is wiped after use.
std::vector<uint8_t> PlatformStore::codeHash(const std::vector<uint8_t>& cookie,
                                             const std::string& code) {
    std::vector<uint8_t> data(cookie);
    data.insert(data.end(), code.begin(), code.end());
    std::vector<uint8_t> out(32);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
    OPENSSL_cleanse(data.data(), data.size());
    out.resize(len);
    return out;
}

int32_t PlatformStore::beginSignup(const std::string& email, const std::string& language,
                                   const std::vector<uint8_t>& pubKey, std::vector<uint8_t>& cookie,
                                   std::string& message) {
    if (!isPlainEmail(email)) {
        message = ERR::EMAIL_ADDR_INVALID.getMsg();
        return ERR::EMAIL_ADDR_INVALID.getCode();
    }
    if (pubKey.size() != 32 || language.size() > 64) {
        message = "bad sign-up request";
        return ERR::SERVER_ERROR.getCode();
    }
    std::vector<uint8_t> r = randomBytes(4);
    const uint32_t n = (uint32_t(r[0]) << 24 | uint32_t(r[1]) << 16 | uint32_t(r[2]) << 8 | r[3]);
    // The remainder lies between 0 and 899999, so the code has six digits and no leading zero. For
    // n = 1234567 the remainder is 334567 and the code 434567.
    std::string code = std::to_string(100000 + n % 900000);

    qorvel::commons::qvLockGuard guard(lock_);
    Signup s;
    s.cookie = randomBytes(16);
    s.email = email;
    s.language = language;
    s.pubKey = pubKey;
    s.codeHash = codeHash(s.cookie, code);
    // Completed sign-ups do not count towards the limit and are not dropped: confirmSignup needs
    // them to tell a used cookie from an unknown one.
    auto isPending = [](const Signup& e) { return e.completedSubid == 0; };
    if (static_cast<size_t>(std::count_if(signups_.begin(), signups_.end(), isPending)) >=
        maxPending_) {
        auto oldest = std::find_if(signups_.begin(), signups_.end(), isPending);
        // Copied because erase destroys the entry, while the address is still needed to decide
        // about its code file. If the new sign-up has the same address, the file is left for the
        // write below.
        const std::string dropped = oldest->email;
        signups_.erase(oldest);
        const bool stillUsed =
            dropped == email || std::any_of(signups_.begin(), signups_.end(), [&](const Signup& e) {
                return isPending(e) && e.email == dropped;
            });
        // Receives the error of remove, so a code file that is already gone does not stop the new
        // sign-up.
        std::error_code ec;
        if (!stillUsed)
            std::filesystem::remove(codeFile(dropped), ec);
    }
    cookie = s.cookie;
    signups_.push_back(std::move(s));
    PlatformFiles::writeAtomically(codeFile(email), code + "\n", 0600);
    OPENSSL_cleanse(code.data(), code.size());
    saveLocked();
    message = ERR::OK.getMsg();
    return ERR::OK.getCode();
}

// Finds the sign-up by its cookie, and the refusals return before anything is changed. The public
// key comes from the first step and only the certified information from this one.
int32_t PlatformStore::confirmSignup(const std::vector<uint8_t>& cookie, const std::string& code,
                                     const std::vector<uint8_t>& certInfo,
                                     IssuedCertificate& issued, std::string& message) {
    qorvel::commons::qvLockGuard guard(lock_);
    auto s = std::find_if(signups_.begin(), signups_.end(),
                          [&](const Signup& e) { return e.cookie == cookie; });
    if (s == signups_.end()) {
        message = ERR::NONEXISTENT_SIGNUP_REQUEST.getMsg();
        return ERR::NONEXISTENT_SIGNUP_REQUEST.getCode();
    }
    if (s->completedSubid != 0) {
        message = ERR::SIGNUP_ALREADY_COMPLETED.getMsg();
        return ERR::SIGNUP_ALREADY_COMPLETED.getCode();
    }
    const std::vector<uint8_t> given = codeHash(cookie, code);
    // CRYPTO_memcmp reads the same length from both buffers, so the sizes are compared first; its
    // time does not depend on where the bytes differ.
    if (given.size() != s->codeHash.size() ||
        CRYPTO_memcmp(given.data(), s->codeHash.data(), given.size()) != 0) {
        message = ERR::BAD_AUTH_CODE.getMsg();
        return ERR::BAD_AUTH_CODE.getCode();
    }
    const int64_t number = nextSubscriber_++;
    issued = certifyLocked(number, kIdentityType, s->pubKey, certInfo);
    Identity id;
    id.subid = issued.subid;
    id.email = s->email;
    id.language = s->language;
    id.pubKey = s->pubKey;
    id.record = issued.record;
    identities_[id.subid] = std::move(id);
    // Set before the save, so the identity and the used mark reach the disk in the same write.
    s->completedSubid = issued.subid;
    saveLocked();
    message = ERR::OK.getMsg();
    return ERR::OK.getCode();
}

std::optional<std::vector<uint8_t>> PlatformStore::identityPublicKey(int64_t subid) const {
    qorvel::commons::qvLockGuard guard(lock_);
    auto it = identities_.find(subid);
    if (it == identities_.end())
        return std::nullopt;
    return it->second.pubKey;
}

std::optional<IssuedCertificate> PlatformStore::certificateForPhone(
    const std::string& phone) const {
    qorvel::commons::qvLockGuard guard(lock_);
    auto listed = handsetByPhone_.find(phone);
    if (listed == handsetByPhone_.end())
        return std::nullopt;
    const HandsetInfo& h = handsets_.at(listed->second);
    return IssuedCertificate{h.subid, h.record};
}

// Also answers for handsets whose number is no longer listed, unlike certificateForPhone and
// listedHandset.
std::optional<IssuedCertificate> PlatformStore::certificateForId(int64_t subid) const {
    qorvel::commons::qvLockGuard guard(lock_);
    if (auto it = identities_.find(subid); it != identities_.end())
        return IssuedCertificate{subid, it->second.record};
    if (auto it = handsets_.find(subid); it != handsets_.end())
        return IssuedCertificate{subid, it->second.record};
    return std::nullopt;
}

std::optional<HandsetInfo> PlatformStore::listedHandset(int64_t subid) const {
    qorvel::commons::qvLockGuard guard(lock_);
    auto it = handsets_.find(subid);
    if (it == handsets_.end())
        return std::nullopt;
    auto listed = handsetByPhone_.find(it->second.phone);
    // The index must lead back to this very id; another handset entry with the same number does
    // not count as listed.
    if (listed == handsetByPhone_.end() || listed->second != subid)
        return std::nullopt;
    return it->second;
}

// Copies of the listed handsets, private keys included, in the order of their numbers as text.
std::vector<HandsetInfo> PlatformStore::handsets() const {
    qorvel::commons::qvLockGuard guard(lock_);
    std::vector<HandsetInfo> out;
    for (const auto& [phone, subid] : handsetByPhone_)
        out.push_back(handsets_.at(subid));
    return out;
}

}  // namespace norvane::devplatform
