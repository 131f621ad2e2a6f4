// Test helper: registered classes for the reflection and serialization tests and the fuzz
// target.
#pragma once

#include "commons/qvObjectStream.h"
#include "commons/qvReflection.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace norvane::testsupport {

using qorvel::commons::qvClass;
using qorvel::commons::qvObject;
using qorvel::commons::qvObjectInput;
using qorvel::commons::qvObjectOutput;
using qorvel::commons::qvObjectPtr;
namespace mod = qorvel::commons::qvModifier;

// A node of a graph: a number, a name and links to other nodes (shared and cyclic allowed).
class GraphNode : public qvObject {
public:
    int32_t number = 0;
    std::string name;
    std::vector<std::shared_ptr<GraphNode>> links;

    static const qvClass& klass() {
        static const qvClass& c = qvClass::Builder("test.GraphNode")
                                      .field("number", qvClass::intType(), mod::Private)
                                      .field("name", qvClass::textClass(), mod::Private)
                                      .serializable()
                                      .factory([] { return std::make_shared<GraphNode>(); })
                                      .build();
        return c;
    }
    const qvClass& getClass() const override { return klass(); }
    void writeObject(qvObjectOutput& out) const override {
        out.writeInt32(number);
        out.writeUTF(name);
        out.writeInt32(static_cast<int32_t>(links.size()));
        for (const auto& l : links)
            out.writeObject(l);
    }
    void readObject(qvObjectInput& in) override {
        number = in.readInt32();
        name = in.readUTF();
        const int32_t n = in.readInt32();
        if (n < 0)
            throw qorvel::commons::StreamCorruptedException("Negative link count");
        // Each link takes at least one byte, so the count is bounded by what remains.
        for (int32_t i = 0; i < n; ++i)
            links.push_back(in.readObjectAs<GraphNode>());
    }
    void dropReferences() override { links.clear(); }
};

// Not serializable.
class Unwritable : public qvObject {
public:
    static const qvClass& klass() {
        static const qvClass& c = qvClass::Builder("test.Unwritable").build();
        return c;
    }
    const qvClass& getClass() const override { return klass(); }
};

// Serializable, holding one object of any kind.
class Holder : public qvObject {
public:
    qvObjectPtr held;
    static const qvClass& klass() {
        static const qvClass& c = qvClass::Builder("test.Holder")
                                      .field("held", qvClass::objectClass(), mod::Private)
                                      .serializable()
                                      .serialVersionUID(42)
                                      .factory([] { return std::make_shared<Holder>(); })
                                      .build();
        return c;
    }
    const qvClass& getClass() const override { return klass(); }
    void writeObject(qvObjectOutput& out) const override { out.writeObject(held); }
    void readObject(qvObjectInput& in) override { held = in.readObject(); }
    void dropReferences() override { held.reset(); }
};

// Breaks every cycle of a graph read back, inner ones too, so that all of it is freed: each
// object reached through the links of nodes and the objects of holders lets go of its
// references.
inline void dropObjectGraph(const qvObjectPtr& root) {
    std::vector<qvObjectPtr> pending{root};
    std::vector<qvObjectPtr> reached;
    while (!pending.empty()) {
        qvObjectPtr o = std::move(pending.back());
        pending.pop_back();
        if (!o || std::find(reached.begin(), reached.end(), o) != reached.end())
            continue;
        reached.push_back(o);
        if (auto node = std::dynamic_pointer_cast<GraphNode>(o))
            pending.insert(pending.end(), node->links.begin(), node->links.end());
        else if (auto holder = std::dynamic_pointer_cast<Holder>(o))
            pending.push_back(holder->held);
    }
    for (const qvObjectPtr& o : reached)
        o->dropReferences();
}

inline void dropGraph(const std::shared_ptr<GraphNode>& root) {
    dropObjectGraph(root);
}

}  // namespace norvane::testsupport
