// Encodes the first argument, as ISO-8859-1 bytes, in Base64.
#include "commons/base64convertor/Base64ConvertorBinary.h"
#include "commons/base64convertor/Base64ToolRunner.h"
#include "commons/qvBString.h"

#include <cstdio>
#include <string>
#include <vector>

namespace qorvel::base64convertor {

// Prints the Base64 form of the first argument by handing runBase64Tool a function that builds the
// result line. The runner prepares the settings, deals with a missing argument and prints, so the
// function runs only when there is a text to encode.
class StringToBase64 {
public:
    static void main(const std::vector<std::string>& args) {
        runBase64Tool(args, "Specify the String data as the first param", [](const std::string& a) {
            commons::qvBString bytes;
            bytes.addStringAsBytes(a, "ISO-8859-1");
            return "Conversion of string data '" + a + "' is '" +
                   Base64ConvertorBinary::ConvertDataToBase64(bytes) + "'";
        });
    }
};

}  // namespace qorvel::base64convertor

int main(int argc, char** argv) {
    // Starting at argv + 1 leaves out the program name, so args[0] is the user's first argument.
    qorvel::base64convertor::StringToBase64::main(std::vector<std::string>(argv + 1, argv + argc));
    std::fflush(stdout);
    return 0;
}
