#pragma once

namespace norvane::ostrel {

// Empty; node schemas are Node::Prototype.
class NodePrototype {};

}  // namespace norvane::ostrel
