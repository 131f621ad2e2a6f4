/*
 * Collects sign-up parameters by writing them, through the private set, as keyed entries into one
 * shared parameter layer. The layer itself is replaced, not emptied, by resetInfo and takeBlock,
 * so a pointer obtained earlier keeps its contents.
 */
#include "api/v1/SignupInfo.h"

#include "api/v1/OutboundMessage.h"

namespace norvane::api::v1 {

using K = commandline::EnConfigParamKey;

SignupInfo::SignupInfo() : gBlock(std::make_shared<commandline::ConfigBlock>()) {}

// The caller shares the live layer: later setter calls show up in it until resetInfo or takeBlock
// puts another in its place.
std::shared_ptr<commandline::ConfigBlock> SignupInfo::getBlock() {
    qorvel::commons::qvLockGuard lk(gLock);
    return gBlock;
}

void SignupInfo::resetInfo() {
    qorvel::commons::qvLockGuard lk(gLock);
    gBlock = std::make_shared<commandline::ConfigBlock>();
}

std::shared_ptr<commandline::ConfigBlock> SignupInfo::takeBlock() {
    auto fresh = std::make_shared<commandline::ConfigBlock>();
    qorvel::commons::qvLockGuard lk(gLock);
    // After the swap, fresh holds the filled layer and gBlock the empty one.
    gBlock.swap(fresh);
    return fresh;
}

void SignupInfo::set(commandline::EnConfigParamKey key, const std::string& value) {
    qorvel::commons::qvLockGuard lk(gLock);
    gBlock->setEntry(key, value);
}

void SignupInfo::setConfigFile(const std::optional<std::string>& path) {
    checkConfigFilePath(path);
    set(K::ConfigFile, *path);
}

void SignupInfo::setEMailAddress(const std::string& address) {
    set(K::EmailAddress, address);
}
void SignupInfo::setIdentityFile(const std::string& path) {
    set(K::SignupFile, path);
}
void SignupInfo::setLogoFilename(const std::string& path) {
    set(K::LogoFileName, path);
}
void SignupInfo::setNickname(const std::string& name) {
    set(K::Nickname, name);
}

}  // namespace norvane::api::v1
