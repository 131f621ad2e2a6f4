#pragma once

#include "commons/qvThreadSafety.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commandline/ConfigBlock.h"

namespace norvane::api::v1 {

// One sign-up request: its parameters as a parameter layer. Safe to use from several threads.
class SignupInfo {
public:
    SignupInfo();
    virtual ~SignupInfo() = default;

    virtual std::shared_ptr<commandline::ConfigBlock> getBlock();
    virtual void resetInfo();
    // The checks and texts of OutboundMessage::setConfigFile.
    virtual void setConfigFile(const std::optional<std::string>& path);
    virtual void setEMailAddress(const std::string& address);
    virtual void setIdentityFile(const std::string& path);
    virtual void setLogoFilename(const std::string& path);
    virtual void setNickname(const std::string& name);

    // The layer, leaving a fresh one in its place.
    std::shared_ptr<commandline::ConfigBlock> takeBlock();

private:
    void set(commandline::EnConfigParamKey key, const std::string& value);

    qorvel::commons::qvMutex gLock;
    std::shared_ptr<commandline::ConfigBlock> gBlock QV_GUARDED_BY(gLock);
};

}  // namespace norvane::api::v1
