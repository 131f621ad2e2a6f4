#pragma once

#include <string>

namespace norvane::commandline {

// Supplies the authentication code that the platform e-mails during sign-up: the console prompt
// for command-line runs, the host's own implementation for embedded runs.
class SignupCodeProvider {
public:
    virtual ~SignupCodeProvider() = default;
    virtual std::string getNorvaneSignupCode() = 0;
};

}  // namespace norvane::commandline
