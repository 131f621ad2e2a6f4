#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "client/DataProvider.h"
#include "commandline/ConfigBlockStack.h"
#include "commandline/EnConfigParamKey.h"

namespace norvane::commandline {

// The identity ("signup") file of a run: its path from the layers and its store.
class NVXLSignupFile {
public:
    NVXLSignupFile() = delete;

    // The single identityfile value; blockType names the layer that gave it. Internal error when
    // no layer has one; NVXLParsingError "Multiple signup files cannot be specified." or
    // "Signup file path is required.".
    static std::string resolvePath(const ConfigBlockStack& stack, ByRefEnBlockType& blockType);

    // Opens (creating when missing) the identity file; a store failure is NVXLOperationException
    // with the store's message.
    static std::shared_ptr<client::DataProvider> open(const std::string& path);

    // Runs body; a failure of the identity store inside it (the store's FatalError or its
    // database errors) becomes NVXLOperationException with the store's message, nested causes
    // joined with ": ".
    static void guardStore(const std::function<void()>& body);
};

}  // namespace norvane::commandline
