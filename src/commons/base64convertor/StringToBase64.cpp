// Encodes the first argument, as ISO-8859-1 bytes, in Base64.
#include "commons/base64convertor/Base64ConvertorBinary.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelSettings.h"
#include "commons/qvBString.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qorvel::base64convertor {

class StringToBase64 {
public:
    static void main(const std::vector<std::string>& args) {
        namespace qc = commons::qorvelComn;
        // No settings file: only the codec's own reports may precede the result.
        commons::qorvelSettings::initByApp(false, std::nullopt);
        if (args.empty()) {
            qc::printToOut("Invalid no of arguments");
            qc::printToOut("Specify the String data as the first param");
            return;
        }
        commons::qvBString bytes;
        bytes.addStringAsBytes(args[0], "ISO-8859-1");
        qc::printToOut("Conversion of string data '" + args[0] + "' is '" +
                       Base64ConvertorBinary::ConvertDataToBase64(bytes) + "'");
    }
};

}  // namespace qorvel::base64convertor

int main(int argc, char** argv) {
    qorvel::base64convertor::StringToBase64::main(std::vector<std::string>(argv + 1, argv + argc));
    std::fflush(stdout);
    return 0;
}
