// What the framework needs of a control that a page holds directly: its request name, its
// kind, and for a container the registration of its parts. The controls derive from it.
//
// Controls are process-wide configuration objects shared by all requests; these calls only
// read them.
#pragma once

#include <string>

namespace qorvel::fw {

class fwLinkComponentGeneratedParamHolder;

class fwPageComponent {
public:
    virtual ~fwPageComponent() = default;
    [[nodiscard]] virtual std::string getFullName() const = 0;
    // Names its rows with the prefix getFullName() + "_V".
    [[nodiscard]] virtual bool isMultiNamedComponent() const { return false; }
    // A container (such as a pager) registers the request names of its parts itself.
    [[nodiscard]] virtual bool isContainerComponent() const { return false; }
    virtual void onRegisterComponents(fwLinkComponentGeneratedParamHolder& /*holder*/) const {}
};

}  // namespace qorvel::fw
