/*
 * Finds the run's single identity file, opens the store behind it and translates store failures
 * into the run's own error type. Opening goes through guardStore, and callers wrap longer work in
 * it too. It sorts exceptions by type, builds the message from the nested causes and keeps the
 * original exception as the cause.
 */
#include "commandline/NVXLSignupFile.h"

#include <stdexcept>

#include "client/SQLLiteDataProvider.h"
#include "commandline/NVXLOperationException.h"
#include "commandline/NVXLParsingError.h"
#include "ks/SqliteError.h"

namespace norvane::commandline {

namespace {

// Recurses from the outer failure inwards until nothing is nested. A text the message already
// contains is skipped: "open failed" nesting "open failed" and then "disk full" gives "open
// failed: disk full".
void appendNested(const std::exception& e, std::string& text) {
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        const std::string m = inner.what();
        if (!m.empty() && text.find(m) == std::string::npos)
            text += (text.empty() ? "" : ": ") + m;
        appendNested(inner, text);
    } catch (...) {
        // A nested failure with no text adds nothing to the message.
    }
}

std::string storeMessage(const std::exception& e) {
    std::string text = e.what();
    appendNested(e, text);
    return text;
}

}  // namespace

std::string NVXLSignupFile::resolvePath(const ConfigBlockStack& stack,
                                        ByRefEnBlockType& blockType) {
    const auto values = stack.getValuesForKey(EnConfigParamKey::SignupFile, blockType);
    // No entry at all is an internal error, whereas an entry without values, or with an empty one,
    // is reported below as the user's missing path.
    if (!values)
        throw std::logic_error("Internal error - entry for signup file not found");
    if (values->size() > 1)
        throw NVXLParsingError("Multiple signup files cannot be specified.");
    const std::string path = values->empty() ? std::string() : values->front();
    if (path.empty())
        throw NVXLParsingError("Signup file path is required.");
    return path;
}

std::shared_ptr<client::DataProvider> NVXLSignupFile::open(const std::string& path) {
    std::shared_ptr<client::DataProvider> store;
    guardStore([&] { store = std::make_shared<client::SQLLiteDataProvider>(path); });
    return store;
}

void NVXLSignupFile::guardStore(const std::function<void()>& body) {
    try {
        body();
    } catch (const ks::FatalError& e) {
        throw NVXLOperationException(storeMessage(e), std::current_exception());
    } catch (const ks::SqliteError& e) {
        throw NVXLOperationException(storeMessage(e), std::current_exception());
    } catch (const NVXLOperationException&) {
        // This type and NVXLParsingError derive from runtime_error, so they are passed on here
        // before the general handler can examine them.
        throw;
    } catch (const NVXLParsingError&) {
        throw;
    } catch (const std::runtime_error& e) {
        // The store's statement failures: a runtime error carrying the database error nested.
        bool fromStore = false;
        // Looks one level down only: the database error must be nested directly in e to count as
        // the store's.
        try {
            std::rethrow_if_nested(e);
        } catch (const ks::SqliteError&) {
            fromStore = true;
        } catch (...) {
            // Another nested failure: not the store's, the message stays as it is.
        }
        // The inner try has finished, so a bare throw passes on e itself, not the nested failure.
        if (!fromStore)
            throw;
        throw NVXLOperationException(storeMessage(e), std::current_exception());
    }
}

}  // namespace norvane::commandline
