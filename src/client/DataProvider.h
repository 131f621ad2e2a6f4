#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crng/SubCertId.h"

namespace norvane::client {

// Storage of a connection: configuration texts, certificates (raw key records keyed by their
// certificate id, optionally by phone number), a persistent counter and stored messages.
// Absent values are std::nullopt. Implementations are shared by the threads of one connection.
class DataProvider {
public:
    virtual ~DataProvider() = default;

    // True when exactly one certificate is stored under the id.
    virtual bool certExists(const crng::SubCertId& id) = 0;
    // True when exactly one stored certificate carries the phone number.
    virtual bool certExists(const std::string& phoneNum) = 0;
    // Called right before a certificate fetched for phoneNum is stored under that number.
    virtual void clearPhoneNumber(const std::string& phoneNum) = 0;
    // Removes the configuration value of the key; no value is no error.
    virtual void configDelete(const std::string& key) = 0;
    virtual bool configExists(const std::string& key) = 0;
    virtual std::optional<std::string> configLoad(const std::string& key) = 0;
    // Stores the value under the key, replacing an earlier one.
    virtual void configSave(const std::string& key, const std::string& value) = 0;
    // Next value of a persistent counter that starts at 1.
    virtual int64_t counter() = 0;
    virtual void msgSave(const crng::SubCertId& from, const crng::SubCertId& to, int64_t seq,
                         const std::vector<uint8_t>& msg) = 0;
    virtual std::optional<std::vector<uint8_t>> rawCertLoad(const crng::SubCertId& id) = 0;
    // The certificate carrying the phone number, only when exactly one does.
    virtual std::optional<std::vector<uint8_t>> rawCertLoad(const std::string& phoneNum) = 0;
    // Stores the certificate under the id, keeping a phone number stored with it.
    virtual void rawCertSave(const crng::SubCertId& id, const std::vector<uint8_t>& cert) = 0;
    // Stores the certificate and the phone number under the id; std::nullopt behaves as the
    // two-argument form.
    virtual void rawCertSave(const crng::SubCertId& id, const std::vector<uint8_t>& cert,
                             const std::optional<std::string>& phoneNum) = 0;
    // Stores a certificate answer: leaves what clearPhoneNumber(phoneNum) (with a number) and then
    // rawCertSave(id, cert, phoneNum) leave. A store may do both in one step and skip writing
    // when it already holds exactly that.
    virtual void certAnswerSave(const crng::SubCertId& id, const std::vector<uint8_t>& cert,
                                const std::optional<std::string>& phoneNum) {
        if (phoneNum)
            clearPhoneNumber(*phoneNum);
        rawCertSave(id, cert, phoneNum);
    }
    // One configuration entry of a write: the value, or std::nullopt to remove the entry.
    using ConfigEntry = std::pair<std::string, std::optional<std::string>>;
    // Writes a completed sign-up: the identity's certificate under its id, then the entries in
    // order. A store that can makes it one step, so that an interruption leaves either what it
    // held before or the whole identity.
    virtual void signupCompletionSave(const crng::SubCertId& id, const std::vector<uint8_t>& cert,
                                      const std::vector<ConfigEntry>& entries) {
        rawCertSave(id, cert, std::nullopt);
        for (const auto& [key, value] : entries) {
            if (value)
                configSave(key, *value);
            else
                configDelete(key);
        }
    }
    // A certificate answer to store with certAnswersSave.
    struct CertAnswer {
        crng::SubCertId id;
        std::vector<uint8_t> cert;
        std::optional<std::string> phoneNum;
    };
    // Stores the answers as certAnswerSave would, one after the other; a store may do it all in
    // one step.
    virtual void certAnswersSave(const std::vector<CertAnswer>& answers) {
        for (const CertAnswer& a : answers)
            certAnswerSave(a.id, a.cert, a.phoneNum);
    }
    // Certificate answers for these numbers are about to arrive: a store may read ahead what it
    // holds for them, so that checking an answer waits for no write under way.
    virtual void expectCertAnswers(const std::vector<std::string>& phoneNums) { (void)phoneNums; }
};

}  // namespace norvane::client
