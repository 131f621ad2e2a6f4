#pragma once

#include "commons/qvThreadSafety.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/DataProvider.h"
#include "ks/IdentitySchema.h"
#include "ks/SqliteDb.h"

namespace norvane::client {

// The identity file: certificates, configuration texts, the message-id counter and stored
// messages in one SQLite database (tables key, cfg and msg, user_version 1).
//
// One object serves the threads of a connection: every operation holds the object's lock, and
// each save, each batch of certificate answers and each counter step is one immediate
// transaction on the file, so two processes on
// one file also draw distinct counter values. A counter step is on disk when it returns, even
// against a power loss. A certificate answer equal to what the file holds writes nothing.
class SQLLiteDataProvider : public DataProvider {
public:
    // Opens or creates the file (mode 0600) and brings its schema up. Fails with FatalError
    // ("Internal erorr" when SQLite is unusable, else the database error's text) carrying the
    // SqliteError as nested cause.
    explicit SQLLiteDataProvider(const std::string& path);
    ~SQLLiteDataProvider() override;

    bool certExists(const crng::SubCertId& id) override;
    bool certExists(const std::string& phoneNum) override;
    // Releases the number from every row that carries it.
    void clearPhoneNumber(const std::string& phoneNum) override;
    void configDelete(const std::string& key) override;
    bool configExists(const std::string& key) override;
    std::optional<std::string> configLoad(const std::string& key) override;
    void configSave(const std::string& key, const std::string& value) override;
    int64_t counter() override;
    void msgSave(const crng::SubCertId& from, const crng::SubCertId& to, int64_t seq,
                 const std::vector<uint8_t>& msg) override;
    std::optional<std::vector<uint8_t>> rawCertLoad(const crng::SubCertId& id) override;
    std::optional<std::vector<uint8_t>> rawCertLoad(const std::string& phoneNum) override;
    void rawCertSave(const crng::SubCertId& id, const std::vector<uint8_t>& cert) override;
    void rawCertSave(const crng::SubCertId& id, const std::vector<uint8_t>& cert,
                     const std::optional<std::string>& phoneNum) override;
    // Reads only, when the file already holds the record under the id and, with a phone
    // number, no other row holds that number; else clears and saves in one transaction.
    void certAnswerSave(const crng::SubCertId& id, const std::vector<uint8_t>& cert,
                        const std::optional<std::string>& phoneNum) override;
    // certAnswerSave for each, in one transaction for those the file does not hold yet (none
    // when it holds them all).
    void certAnswersSave(const std::vector<CertAnswer>& answers) override;

    // One immediate transaction: a process killed on the way leaves the file as it was.
    void signupCompletionSave(const crng::SubCertId& id, const std::vector<uint8_t>& cert,
                              const std::vector<ConfigEntry>& entries) override;

    // Reads the rows carrying each number ahead: an answer equal to the one row that carries its
    // number is then recognised without the object's lock or the file, so it does not wait for a
    // counter step under way. Every write of this object drops what was read ahead; a write of
    // another process after the read-ahead goes unseen, as it would between a check and a save.
    void expectCertAnswers(const std::vector<std::string>& phoneNums) override;

    // The certificate bytes of every key row, one entry per row; std::nullopt on a database
    // error.
    std::optional<std::vector<std::vector<uint8_t>>> getAllKeys();

    // The configuration key of the message-id counter.
    static constexpr const char* kCounterKey = "_cnt";

protected:
    // Plain statements, each under the object's lock; database errors pass to the caller as
    // SqliteError.
    void sqlExecute(const std::string& sql);
    void sqlUpdate(const std::string& sql);
    int32_t sqlQuery1Int(const std::string& sql);
    std::optional<std::vector<uint8_t>> sqlQuery1Blob(const std::string& sql);
    void sqlBegin();
    void sqlCommit();
    void sqlEnd();
    void sqlRollback();
    // Syncs the file's directory after a counter step, outside the object's lock.
    virtual void syncDirectory();

private:
    // Steps under the object's lock; database errors pass as SqliteError.
    bool certExistsByPhone(const std::string& phoneNum) QV_REQUIRES(lock);
    std::optional<std::string> loadConfig(const std::string& key) QV_REQUIRES(lock);
    void storeConfig(const std::string& key, const std::string& value) QV_REQUIRES(lock);
    void storeCert(int64_t id, const std::vector<uint8_t>& cert,
                   const std::optional<std::string>& phoneNum) QV_REQUIRES(lock);
    bool certAnswerStored(int64_t id, const std::vector<uint8_t>& cert,
                          const std::optional<std::string>& phoneNum) QV_REQUIRES(lock);

    // The one row carrying a number, as read ahead.
    struct StoredAnswer {
        int64_t id = 0;
        std::optional<std::vector<uint8_t>> cert;  // absent: not a blob
    };
    // What was read ahead no longer stands for the file.
    void forgetReadAhead() QV_REQUIRES(lock);
    bool readAheadHolds(int64_t id, const std::vector<uint8_t>& cert, const std::string& phoneNum);

    std::unique_ptr<ks::SqliteDb> db QV_PT_GUARDED_BY(lock);
    qorvel::commons::qvMutex lock;
    qorvel::commons::qvMutex readAheadLock;  // taken after lock, never before it
    std::map<std::string, StoredAnswer> readAhead QV_GUARDED_BY(readAheadLock);
};

}  // namespace norvane::client
