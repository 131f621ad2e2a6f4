/*
 * Runs the cleaner, turns an exception into status 1, and flushes stdout by hand because _Exit
 * skips flushing and static destructors.
 */
#include "commons/fw/vlanguage/VLanguageTranslatorFileCleaner.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
    int status = 1;
    try {
        status = qorvel::fw::vlanguage::VLanguageTranslatorFileCleaner::main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    std::fflush(stdout);
    std::_Exit(status);
}
