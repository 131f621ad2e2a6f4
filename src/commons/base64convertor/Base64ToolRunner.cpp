#include "commons/base64convertor/Base64ToolRunner.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelSettings.h"

namespace qorvel::base64convertor {

void runBase64Tool(const std::vector<std::string>& args, std::string_view usage,
                   const std::function<std::string(const std::string& argument)>& resultLine) {
    namespace qc = commons::qorvelComn;
    // No settings file: only the codec's own reports may precede the result.
    commons::qorvelSettings::initByApp(false, std::nullopt);
    if (args.empty()) {
        qc::printToOut("Invalid no of arguments");
        qc::printToOut(usage);
        return;
    }
    qc::printToOut(resultLine(args[0]));
}

}  // namespace qorvel::base64convertor
