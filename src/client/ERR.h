#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace norvane::client {

// One server result code with its text.
class ErrCodeEntry {
public:
    ErrCodeEntry(int32_t code, std::string msg) : code_(code), msg_(std::move(msg)) {}
    int32_t getCode() const { return code_; }
    const std::string& getMsg() const { return msg_; }
    bool operator==(const ErrCodeEntry& other) const { return code_ == other.code_; }
    bool operator==(int32_t code) const { return code_ == code; }

private:
    int32_t code_;
    std::string msg_;
};

// Result codes by number.
class ErrTable {
public:
    // Throws std::runtime_error "Trying to add duplicate error code" for a code already present.
    const ErrCodeEntry& add(int32_t code, std::string msg);
    const ErrCodeEntry* get(int32_t code) const;

private:
    std::map<int32_t, std::unique_ptr<ErrCodeEntry>> entries_;
};

// The server result codes carried in responses.
class ERR {
public:
    ERR() = delete;
    static const ErrTable& TBL();

    static const ErrCodeEntry& OK;
    static const ErrCodeEntry& SERVER_ERROR;
    static const ErrCodeEntry& SIGNUP_ALREADY_COMPLETED;
    static const ErrCodeEntry& NONEXISTENT_SIGNUP_REQUEST;
    static const ErrCodeEntry& BAD_AUTH_CODE;
    static const ErrCodeEntry& PHONE_NUM_INVALID;
    static const ErrCodeEntry& EMAIL_ADDR_INVALID;
    static const ErrCodeEntry& AUTH_FAIL;
    static const ErrCodeEntry& NOT_AUTHENTICATED;
    static const ErrCodeEntry& PHONE_NUMBER_REASSIGNED;
    static const ErrCodeEntry& SUBCERTID_NOT_FOUND;
    static const ErrCodeEntry& SUBCERTID_EXPIRED;
    static const ErrCodeEntry& SUBCERTID_STALE;
    static const ErrCodeEntry& DUPLICATE_MESSAGE_ID;

    // The entry of the code, or nullptr.
    static const ErrCodeEntry* fromCode(int32_t code);
    // The entry's text, or "Unknown error" for a code not in the table.
    static std::string msgFromCode(int32_t code);
};

// Empty holder kept for its name.
class ERRCODE {};

}  // namespace norvane::client

template <>
struct std::hash<norvane::client::ErrCodeEntry> {
    size_t operator()(const norvane::client::ErrCodeEntry& e) const noexcept {
        return static_cast<size_t>(e.getCode());
    }
};
