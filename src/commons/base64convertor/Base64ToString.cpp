// Decodes the Base64 text of the first argument and prints it as text in the default
// character set.
#include "commons/base64convertor/Base64ConvertorBinary.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelSettings.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qorvel::base64convertor {

class Base64ToString {
public:
    static void main(const std::vector<std::string>& args) {
        namespace qc = commons::qorvelComn;
        // No settings file: only the codec's own reports may precede the result.
        commons::qorvelSettings::initByApp(false, std::nullopt);
        if (args.empty()) {
            qc::printToOut("Invalid no of arguments");
            qc::printToOut("Specify the Base64 data as the first param");
            return;
        }
        const std::string text = Base64ConvertorBinary::ConvertBase64ToData(args[0]).asString();
        qc::printToOut("Conversion of base64 data '" + args[0] + "' is '" + text + "'");
    }
};

}  // namespace qorvel::base64convertor

int main(int argc, char** argv) {
    qorvel::base64convertor::Base64ToString::main(std::vector<std::string>(argv + 1, argv + argc));
    std::fflush(stdout);
    return 0;
}
