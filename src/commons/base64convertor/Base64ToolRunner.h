// The frame shared by the Base64 command-line programs: settings without a file, the two usage
// lines without an argument, otherwise the one result line for the first argument (further
// arguments are ignored). Every line goes through qorvelComn::printToOut.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::base64convertor {

void runBase64Tool(const std::vector<std::string>& args, std::string_view usage,
                   const std::function<std::string(const std::string& argument)>& resultLine);

}  // namespace qorvel::base64convertor
