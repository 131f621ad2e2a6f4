#pragma once

namespace norvane::ostrel {

// Marker of the node that owns a field.
class NodeBase {
public:
    virtual ~NodeBase() = default;
};

}  // namespace norvane::ostrel
