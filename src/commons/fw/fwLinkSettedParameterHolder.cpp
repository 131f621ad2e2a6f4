/*
 * Keeps a small list of name and value pairs in the order they were first added, searched from the
 * front ignoring case. Only addParameter changes the list, and it replaces before it appends, so
 * no two entries differ merely in case.
 */
#include "commons/fw/fwLinkSettedParameterHolder.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"

namespace qorvel::fw {

namespace qc = commons::qorvelComn;

// Adding Color=red and then COLOR=blue leaves one entry, Color=blue, at its old position.
void fwLinkSettedParameterHolder::addParameter(const std::string& name,
                                               std::optional<std::string> value) {
    for (auto& p : gParamsOL) {
        if (qc::equalsIgnoreCase(p.gParameterName, name)) {
            p.gParameterValue = std::move(value);
            return;
        }
    }
    gParamsOL.push_back(fwLinkSettedParameter{name, std::move(value)});
}

// The result points into the vector, and appending a new name may move the entries, so look it up
// again after such an addParameter.
const fwLinkSettedParameter* fwLinkSettedParameterHolder::getParameterObjectForName(
    const std::string& name) const {
    for (const auto& p : gParamsOL) {
        if (qc::equalsIgnoreCase(p.gParameterName, name))
            return &p;
    }
    return nullptr;
}

std::optional<std::string> fwLinkSettedParameterHolder::getParameterValue(
    const std::string& name) const {
    const fwLinkSettedParameter* p = getParameterObjectForName(name);
    // No value can mean no entry or an entry set to none; getParameterObjectForName tells them
    // apart.
    return p ? p->gParameterValue : std::nullopt;
}

std::string fwLinkSettedParameterHolder::debugDump() const {
    qc::debugMessage("fwLinkSettedParameter:");
    for (size_t i = 0; i < gParamsOL.size(); ++i) {
        const auto& p = gParamsOL[i];
        // An entry without a value prints as 'null', the same as one holding that text.
        qc::debugMessage("Item " + std::to_string(i) + "-Object" + " with Name '" +
                         qc::escapeForLog(p.gParameterName) + "'" + " and value '" +
                         qc::escapeForLog(p.gParameterValue.value_or("null")) + "'");
    }
    qc::debugMessage("End of dump");
    return std::string();
}

}  // namespace qorvel::fw
