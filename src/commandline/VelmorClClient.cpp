/*
 * Carries one client run from its parameters to its outcome. The console and the embedded entry
 * both initialise the library settings, build a new ConfigBlockStack, fill its command-line layer
 * and meet in doProcessing, which adds the configuration file, validates and starts signup or
 * sending. They differ in failure handling: the console run turns the expected exceptions into a
 * message and status 1, while the embedded run lets them reach the host. The signup and sender
 * objects stay in the client, so a later embedded run on the same object finds them.
 */
#include "commandline/VelmorClClient.h"

#include <cstdlib>
#include <filesystem>
#include <ios>
#include <stdexcept>
#include <typeinfo>

#include <boost/core/demangle.hpp>

#include "client/VelmorException.h"
#include "commandline/NVXLComn.h"
#include "commandline/NVXLMessageSender.h"
#include "commandline/NVXLOperationException.h"
#include "commandline/NVXLParsingError.h"
#include "commandline/NVXLSignup.h"
#include "commandline/NVXLSignupCodeProvider.h"
#include "commons/PropertiesCodec.h"
#include "commons/qorvelError.h"
#include "commons/qorvelSettings.h"
#include "commons/qvStackFrames.h"
#include "commons/sqllib/qvSQLSettings.h"
#include "log2/Log.h"
#include "utils/ShutdownRegistry.h"

namespace norvane::commandline {

using K = EnConfigParamKey;

void VelmorClClient::main(const std::vector<std::string>& args) {
    auto client = std::make_shared<VelmorClClient>();
    client->doRun_CommandLine(args);
    endProcess(1);  // not reached: the run ends the process
}

// _Exit runs no static destructors or atexit handlers, so the registered shutdown work is run by
// hand. It comes before the flushes so that anything it prints to the standard streams still gets
// out.
void VelmorClClient::endProcess(int status) {
    norvane::utils::ShutdownRegistry::runAll();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// The report is built completely and then written with one call. A runtime_error with the text
// "a\nb" gives "Internal error: std::runtime_error: a b": typeid on the reference names the thrown
// type, and line breaks become spaces to keep the report on one line.
int VelmorClClient::runGuarded(const std::function<void()>& body, std::FILE* err) {
    std::string line;
    try {
        body();
        return 0;
    } catch (const std::exception& e) {
        line = "Internal error: " + boost::core::demangle(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        line = "Internal error: unknown failure";
    }
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
    return 1;
}

void VelmorClClient::initLibrarySettings() {
    using qorvel::commons::qorvelSettings;
    qorvelSettings::initByApp(false, std::nullopt);
    qorvelSettings::getObj();
    // Re-initialises the library settings as well: the next getObj builds a fresh object.
    qorvel::sqllib::qvSQLSettings::initByApp(false, std::nullopt);
    qorvel::sqllib::qvSQLSettings::getObj();
    // The flags go on the object fetched after both initialisations; set any earlier, they would
    // be lost with the object that the second one replaces.
    qorvelSettings::getObj()->gShowInternalErrors = true;
    qorvelSettings::getObj()->gShowDebugMessages = true;
}

void VelmorClClient::doRun_CommandLine(const std::vector<std::string>& args) {
    // An exception that runCommandLine does not catch skips endProcess here and travels through
    // main to the caller's runGuarded.
    endProcess(runCommandLine(args));
}

int VelmorClClient::runCommandLine(const std::vector<std::string>& args) {
    gConsoleRun = true;
    initLibrarySettings();
    norvane::log2::Log::setDisplayPriority(6);
    // Traces on the error paths name their frames by module and offset: resolving names would
    // load the program's debug information, several times the memory of a whole run. The debug
    // verbosity asks for names (doProcessing).
    qorvel::commons::setFrameNames(qorvel::commons::qvFrameNames::ModuleOffsets);

    if (args.empty()) {
        NVXLComn::showAppInfo();
        NVXLComn::println("");
        NVXLComn::println("Use 'norvane --help' to view help.");
        return 1;
    }

    try {
        // Covers the construction alone: the outer handlers have no case for qorvelError as such,
        // so one thrown by a later step is not reported as a missing home directory.
        try {
            gBlockStack = std::make_shared<ConfigBlockStack>();
        } catch (const qorvel::commons::qorvelError& e) {
            // No home directory: the defaults cannot be built.
            NVXLComn::showMessage(EnMessageLevel::Error, e.what());
            return 1;
        }
        gBlockStack->parseCommandLine(args);
        // Tested before doProcessing, so help works without reading or validating the
        // configuration file; it still ends with status 1.
        if (gBlockStack->getOnlyValueForKey(K::Help)) {
            NVXLComn::showAppInfo();
            NVXLComn::showHelp();
            return 1;
        }
        doProcessing(std::make_shared<NVXLSignupCodeProvider>());
        return 0;
    } catch (const NVXLParsingError& e) {
        // The failures listed here are expected ones and show only their text; other exception
        // types leave this method and count as internal errors.
        NVXLComn::showMessage(EnMessageLevel::Error, e.what());
    } catch (const NVXLOperationException& e) {
        NVXLComn::showMessage(EnMessageLevel::Error, e.what());
    } catch (const norvane::client::VelmorException& e) {
        NVXLComn::showMessage(EnMessageLevel::Error, e.what());
    } catch (const qorvel::commons::FileIOError& e) {
        NVXLComn::showMessage(EnMessageLevel::Error, e.what());
    } catch (const std::ios_base::failure& e) {
        NVXLComn::showMessage(EnMessageLevel::Error, e.what());
    } catch (const std::filesystem::filesystem_error& e) {
        NVXLComn::showMessage(EnMessageLevel::Error, e.what());
    }
    return 1;
}

void VelmorClClient::doRun_Embedded(std::shared_ptr<ConfigBlock> block,
                                    std::shared_ptr<SignupCodeProvider> provider) {
    initLibrarySettings();
    // A host's standard output gets only the client log's error lines, as a console run does;
    // the threshold is set for every run and not put back afterwards.
    norvane::log2::Log::setDisplayPriority(6);
    // A new stack for each run keeps parameters of an earlier run out of this one.
    gBlockStack = std::make_shared<ConfigBlockStack>();
    gBlockStack->setBlockAsCommandLineBlock(std::move(block));
    doProcessing(provider);
}

// The order matters: the file layer must be in place before validation, and the verbosity must be
// loaded before the level is tested for Debug.
void VelmorClClient::doProcessing(const std::shared_ptr<SignupCodeProvider>& provider) {
    gBlockStack->loadConfigFile();
    const NVXLMode mode = gBlockStack->validateParamsAndSettings();
    gBlockStack->loadVerbosityParam();
    if (NVXLComn::gCurrentErrorLevel.load() == EnMessageLevel::Debug)
        qorvel::commons::setFrameNames(qorvel::commons::qvFrameNames::Resolved);
    // The mode is the one validated from the command-line layer; the configuration file cannot
    // name one.
    switch (mode) {
        case NVXLMode::Signup:
            handleModeSignup(provider);
            return;
        case NVXLMode::SendMsg:
            handleModeSendMessage();
            return;
        case NVXLMode::Help:
            break;
    }
    // Reached for the Help mode, which has no handler here; the console run answers a help request
    // before it gets this far.
    throw NVXLParsingError("Mode not specified");
}

void VelmorClClient::handleModeSignup(const std::shared_ptr<SignupCodeProvider>& provider) {
    NVXLComn::showMessage(EnMessageLevel::Debug, "All ok, going ahead with signup");
    if (gSignup)
        NVXLComn::showMessage(
            EnMessageLevel::Info,
            "Existing signup session found; discarding. Caution: This has not been tested.");
    // An open sending connection is asked to shut down and given a bounded wait before signup
    // starts. The client drops its reference whether or not that succeeds, so the next send builds
    // a new sender.
    if (gSender) {
        NVXLComn::showMessage(EnMessageLevel::Info, "Closing sending connection...");
        gSender->ShutdownWhenPossible();
        if (gSender->waitUntilDown(10000))
            NVXLComn::showMessage(EnMessageLevel::Info, "Sending connection closed cleanly");
        else
            NVXLComn::showMessage(
                EnMessageLevel::Info,
                "Existing sending connection could not be closed. Discarding connection. Its "
                "recommended that you restart this program.");
        gSender = nullptr;
    }
    gSignup = std::make_shared<NVXLSignup>(this, gBlockStack);
    gSignup->doSignup(provider);
}

void VelmorClClient::handleModeSendMessage() {
    NVXLComn::showMessage(EnMessageLevel::Debug, "All ok, going ahead with connecting");
    // A sender from an earlier run is reused. It was constructed with that run's stack, which is
    // why the current stack is passed again to sendMessage.
    if (!gSender)
        gSender = std::make_shared<NVXLMessageSender>(this, gBlockStack);
    gSender->endSessionAfterSend(gConsoleRun);
    gSender->sendMessage(gBlockStack);
}

}  // namespace norvane::commandline
