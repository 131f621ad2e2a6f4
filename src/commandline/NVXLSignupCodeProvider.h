#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "commandline/SignupCodeProvider.h"

namespace norvane::commandline {

// The console prompt for the e-mailed sign-up code. Writes straight to standard output, whatever
// the console verbosity, and reads standard input; a user who gives up ends the process with
// status 1.
class NVXLSignupCodeProvider : public SignupCodeProvider {
public:
    // Empty answers that end the prompt.
    static constexpr int MAXTYPINGTRIES = 3;

    // Standard input and output; quitting ends the process.
    NVXLSignupCodeProvider();
    // The given streams; quit gets the exit status. When it returns, the prompt fails with
    // NVXLOperationException "Quitting program. Signup is not complete.".
    NVXLSignupCodeProvider(std::istream& in, std::ostream& out, std::function<void(int)> quit);

    std::string getNorvaneSignupCode() override;

    // The prompt itself: the answer as typed (blanks kept, a trailing CR dropped), or nullopt when
    // the user quit or gave MAXTYPINGTRIES empty answers. End of input counts as an empty answer.
    static std::optional<std::string> prompt(std::istream& in, std::ostream& out);

private:
    std::istream* gIn;
    std::ostream* gOut;
    std::function<void(int)> gQuit;
};

}  // namespace norvane::commandline
