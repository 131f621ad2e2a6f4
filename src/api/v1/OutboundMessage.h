#pragma once

#include "commons/qvThreadSafety.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commandline/ConfigBlock.h"

namespace norvane::api::v1 {

// One message to send: its parameters as a parameter layer. Safe to use from several threads.
class OutboundMessage {
public:
    OutboundMessage();
    virtual ~OutboundMessage() = default;

    // Appends a destination; std::invalid_argument "The destination number cannot be a null".
    virtual void addDestPhoneNumber(const std::optional<std::string>& number);
    virtual std::shared_ptr<commandline::ConfigBlock> getBlock();
    // A fresh, empty layer.
    virtual void resetInfo();
    virtual void setCategory(const std::string& category);
    // std::invalid_argument "The function setConfigFile was passed a null" for an absent path,
    // std::logic_error "The function setConfigFile was passed a blank" for an empty one.
    virtual void setConfigFile(const std::optional<std::string>& path);
    virtual void setContent(const std::string& content);
    virtual void setDivision(const std::string& division);
    virtual void setIdentityFile(const std::string& path);
    virtual void setMsgId(int64_t id);

    // The layer, leaving a fresh one in its place (one step under the lock).
    std::shared_ptr<commandline::ConfigBlock> takeBlock();

private:
    void set(commandline::EnConfigParamKey key, const std::string& value);

    qorvel::commons::qvMutex gLock;
    std::shared_ptr<commandline::ConfigBlock> gBlock QV_GUARDED_BY(gLock);
};

// The setConfigFile checks shared by the request types.
void checkConfigFilePath(const std::optional<std::string>& path);

}  // namespace norvane::api::v1
