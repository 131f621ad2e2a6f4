#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commandline/VelmorClClient.h"
#include "commons/SystemProperties.h"

using norvane::commandline::VelmorClClient;

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i] ? argv[i] : "");
    const int status = VelmorClClient::runGuarded(
        [&] {
            // The user's home directory is the one the environment names, as for any Unix
            // program; without HOME the password entry's directory serves.
            if (const char* home = std::getenv("HOME"))
                qorvel::commons::SystemProperties::set("user.home", std::string(home));
            VelmorClClient::main(args);
        },
        stderr);
    VelmorClClient::endProcess(status);
}
