/*
 * Collects a message's parameters in one block that every setter changes under gLock. A send takes
 * the whole block and leaves an empty one, so each send starts from what was set since the last
 * take or reset.
 */
#include "api/v1/OutboundMessage.h"

#include <stdexcept>

namespace norvane::api::v1 {

using K = commandline::EnConfigParamKey;

void checkConfigFilePath(const std::optional<std::string>& path) {
    if (!path)
        throw std::invalid_argument("The function setConfigFile was passed a null");
    if (path->empty())
        throw std::logic_error("The function setConfigFile was passed a blank");
}

OutboundMessage::OutboundMessage() : gBlock(std::make_shared<commandline::ConfigBlock>()) {}

void OutboundMessage::addDestPhoneNumber(const std::optional<std::string>& number) {
    if (!number)
        throw std::invalid_argument("The destination number cannot be a null");
    qorvel::commons::qvLockGuard lk(gLock);
    // Appended rather than set, so repeated calls add destinations.
    gBlock->appendEntry(K::DestinationPhoneNo, *number);
}

std::shared_ptr<commandline::ConfigBlock> OutboundMessage::getBlock() {
    qorvel::commons::qvLockGuard lk(gLock);
    // Hands out the live block, not a copy; gLock does not cover what the caller then does with
    // it.
    return gBlock;
}

void OutboundMessage::resetInfo() {
    qorvel::commons::qvLockGuard lk(gLock);
    gBlock = std::make_shared<commandline::ConfigBlock>();
}

std::shared_ptr<commandline::ConfigBlock> OutboundMessage::takeBlock() {
    // Allocated before the lock, so the lock covers only the swap and a failed allocation leaves
    // the message as it was.
    auto fresh = std::make_shared<commandline::ConfigBlock>();
    qorvel::commons::qvLockGuard lk(gLock);
    gBlock.swap(fresh);
    // After the swap this holds the old block, with the parameters.
    return fresh;
}

void OutboundMessage::setCategory(const std::string& category) {
    set(K::MsgCategory, category);
}

void OutboundMessage::setConfigFile(const std::optional<std::string>& path) {
    // Checked before anything is stored, so a refused path leaves the earlier one in place.
    checkConfigFilePath(path);
    set(K::ConfigFile, *path);
}

void OutboundMessage::setContent(const std::string& content) {
    set(K::MsgTextContent, content);
}

void OutboundMessage::setDivision(const std::string& division) {
    set(K::DivisionName, division);
}

void OutboundMessage::setIdentityFile(const std::string& path) {
    set(K::SignupFile, path);
}

void OutboundMessage::setMsgId(int64_t id) {
    set(K::MsgID, std::to_string(id));
}

void OutboundMessage::set(commandline::EnConfigParamKey key, const std::string& value) {
    qorvel::commons::qvLockGuard lk(gLock);
    gBlock->setEntry(key, value);
}

}  // namespace norvane::api::v1
