/*
 * Asks for the sign-up code over a pair of streams, repeating the question after an empty line.
 * The provider method runs the static prompt on the stored streams and turns a missing answer into
 * a quit call followed by an exception. The streams are held as plain pointers, so they must
 * outlive the provider.
 */
#include "commandline/NVXLSignupCodeProvider.h"

#include <cstdio>
#include <iostream>
#include <string_view>

#include "commandline/NVXLOperationException.h"
#include "commandline/VelmorClClient.h"
#include "commons/qorvelComn_Strings.h"

namespace norvane::commandline {

namespace {

// Compares the whole answer: "Quit" and "Q" end the prompt, while "quit " with a trailing blank is
// returned as a code.
bool isQuitWord(std::string_view answer) {
    for (std::string_view w : {"exit", "quit", "cancel", "q"})
        if (qorvel::commons::qorvelComn::equalsIgnoreCaseAscii(answer, w))
            return true;
    return false;
}

constexpr const char* kQuitting = "Quitting program. Signup is not complete.";

}  // namespace

NVXLSignupCodeProvider::NVXLSignupCodeProvider()
    : gIn(&std::cin),
      gOut(&std::cout),
      gQuit([](int status) { VelmorClClient::endProcess(status); }) {}

NVXLSignupCodeProvider::NVXLSignupCodeProvider(std::istream& in, std::ostream& out,
                                               std::function<void(int)> quit)
    : gIn(&in), gOut(&out), gQuit(std::move(quit)) {}

std::optional<std::string> NVXLSignupCodeProvider::prompt(std::istream& in, std::ostream& out) {
    out << "An authentication code has been sent to the email address provided above. You need to "
           "enter this code "
           "to continue with the signup process.\n\n";
    for (int tries = 0;;) {
        out << "Authentication Code:" << std::flush;
        std::string answer;
        if (!std::getline(in, answer))
            answer.clear();  // end of input: an empty answer
        // getline leaves the CR of a CR LF line ending; dropping it first lets a bare Enter count
        // as empty.
        if (!answer.empty() && answer.back() == '\r')
            answer.pop_back();
        ++tries;
        out << '\n';
        if (answer.empty()) {
            // A non-empty answer leaves the loop, so tries equals the number of empty answers so
            // far. This limit also stops the loop at end of input, where each further read is
            // empty.
            if (tries >= MAXTYPINGTRIES) {
                out << kQuitting << '\n' << std::flush;
                return std::nullopt;
            }
            out << "Enter the authentication code, or 'exit' to quit signup.\n\n";
            continue;
        }
        if (isQuitWord(answer)) {
            out << kQuitting << '\n' << std::flush;
            return std::nullopt;
        }
        out << std::flush;
        return answer;
    }
}

std::string NVXLSignupCodeProvider::getNorvaneSignupCode() {
    auto answer = prompt(*gIn, *gOut);
    if (!answer) {
        gOut->flush();
        gQuit(1);
        throw NVXLOperationException(kQuitting);  // a quit function that returns ends the run here
    }
    return *answer;
}

}  // namespace norvane::commandline
