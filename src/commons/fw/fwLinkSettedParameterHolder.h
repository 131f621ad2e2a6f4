// Values that server code sets on controls while it handles one request; they win over what
// the browser sent for the rest of the request. Names compare ignoring case; an entry keeps
// its name as first added. Owned by one per-request context; one thread, no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::fw {

class fwLinkSettedParameter {
public:
    std::string gParameterName;
    std::optional<std::string> gParameterValue;
};

class fwLinkSettedParameterHolder {
public:
    // Replaces the value of the entry of that name (ignoring case), else appends one.
    void addParameter(const std::string& name, std::optional<std::string> value);
    // Null when there is none; the pointer lives as long as the holder.
    [[nodiscard]] const fwLinkSettedParameter* getParameterObjectForName(
        const std::string& name) const;
    [[nodiscard]] std::optional<std::string> getParameterValue(const std::string& name) const;
    [[nodiscard]] int32_t getNumberOfParameters() const {
        return static_cast<int32_t>(gParamsOL.size());
    }
    // Throws std::out_of_range outside 0..count-1.
    [[nodiscard]] std::string getParameterName(int32_t position) const {
        return gParamsOL.at(static_cast<size_t>(position)).gParameterName;
    }
    // Writes the entries as debug lines; returns "".
    std::string debugDump() const;

private:
    std::vector<fwLinkSettedParameter> gParamsOL;
};

}  // namespace qorvel::fw
