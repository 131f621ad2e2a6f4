// Decodes the Base64 text of the first argument and prints its bytes as numbers.
#include "commons/base64convertor/Base64ConvertorBinary.h"
#include "commons/base64convertor/Base64ToolRunner.h"

#include <cstdio>
#include <string>
#include <vector>

namespace qorvel::base64convertor {

class Base64ToStringHex {
public:
    static void main(const std::vector<std::string>& args) {
        runBase64Tool(args, "Specify the Base64 data as the first param", [](const std::string& a) {
            return "Conversion to hex of base64 data '" + a + "' is '" +
                   Base64ConvertorBinary::ConvertBase64ToData(a).DebugDump() + "'";
        });
    }
};

}  // namespace qorvel::base64convertor

int main(int argc, char** argv) {
    qorvel::base64convertor::Base64ToStringHex::main(
        std::vector<std::string>(argv + 1, argv + argc));
    std::fflush(stdout);
    return 0;
}
