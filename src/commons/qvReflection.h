// The library's explicit reflection registry. A class exists here only when it registered
// itself through qvClass::Builder: its name, superclass, interfaces, declared fields and
// methods, and, for a serializable class, its version identifier and the factory that makes
// an empty instance for reading one back. Nothing builds a type named by outside input that
// did not register such a factory.
//
// Objects that take part derive from qvObject; object graphs are held by std::shared_ptr.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::commons {

class qvClass;
class qvObject;
class qvObjectOutput;
class qvObjectInput;
using qvObjectPtr = std::shared_ptr<qvObject>;

namespace qvModifier {
inline constexpr uint32_t Public = 1;
inline constexpr uint32_t Private = 2;
inline constexpr uint32_t Protected = 4;
inline constexpr uint32_t Static = 8;
inline constexpr uint32_t Transient = 128;
}  // namespace qvModifier

struct qvField {
    const qvClass* declaringClass = nullptr;
    std::string name;
    const qvClass* type = nullptr;
    uint32_t modifiers = 0;
    bool isPublic() const { return (modifiers & qvModifier::Public) != 0; }
};

struct qvMethod {
    const qvClass* declaringClass = nullptr;
    std::string name;
    const qvClass* returnType = nullptr;
    std::vector<const qvClass*> parameterTypes;
    uint32_t modifiers = 0;
    bool isPublic() const { return (modifiers & qvModifier::Public) != 0; }
};

class qvClass {
public:
    qvClass(const qvClass&) = delete;
    qvClass& operator=(const qvClass&) = delete;

    const std::string& getName() const { return gName; }
    // Null for the root class, interfaces and primitive types.
    const qvClass* getSuperclass() const { return gSuperclass; }
    const std::vector<const qvClass*>& getInterfaces() const { return gInterfaces; }
    bool isInterface() const { return gIsInterface; }
    bool isPrimitive() const { return gIsPrimitive; }
    // Marked serializable itself or through a superclass or interface.
    bool isSerializable() const;
    // In declaration order.
    const std::vector<qvField>& getDeclaredFields() const { return gFields; }
    const std::vector<qvMethod>& getDeclaredMethods() const { return gMethods; }
    // Public fields: the class's own, then those of its interfaces, then its superclass's.
    std::vector<const qvField*> getFields() const;
    // Public methods, own and inherited; an overridden method is listed once, as the override.
    std::vector<const qvMethod*> getMethods() const;
    std::optional<int64_t> getDeclaredSerialVersionUID() const { return gSerialVersionUID; }
    // The declared version identifier, else one computed from the class's structure; none for
    // a class that is not serializable.
    std::optional<int64_t> getSerialVersionUID() const;
    bool isAssignableFrom(const qvClass& other) const;
    // A new empty instance from the registered factory; null without one.
    qvObjectPtr newInstance() const;

    // A registered class by name; null for any other name.
    static const qvClass* forName(const std::string& name);
    // The root of every registered class (public methods equals, hashCode, toString).
    static const qvClass& objectClass();
    static const qvClass& intType();
    static const qvClass& longType();
    static const qvClass& booleanType();
    static const qvClass& doubleType();
    static const qvClass& voidType();
    static const qvClass& textClass();

    class Builder {
    public:
        explicit Builder(std::string name);
        Builder& extends(const qvClass& superclass);
        Builder& implements(const qvClass& iface);
        Builder& asInterface();
        Builder& field(std::string name, const qvClass& type, uint32_t modifiers);
        Builder& method(std::string name, const qvClass& returnType, std::initializer_list<const qvClass*> parameters,
                        uint32_t modifiers);
        Builder& serializable();
        Builder& serialVersionUID(int64_t uid);
        Builder& factory(std::function<qvObjectPtr()> make);
        // Registers the class (a name registered twice throws std::logic_error). The class
        // lives as long as the process.
        const qvClass& build();

    private:
        std::unique_ptr<qvClass> gClass;
        bool gSuperSet = false;
    };

private:
    struct Roots {
        const qvClass* object;
        const qvClass* text;
    };
    explicit qvClass(std::string name) : gName(std::move(name)) {}
    static qvClass& primitive(const char* name);
    static const Roots& roots();

    std::string gName;
    const qvClass* gSuperclass = nullptr;
    std::vector<const qvClass*> gInterfaces;
    bool gIsInterface = false;
    bool gIsPrimitive = false;
    bool gMarkedSerializable = false;
    std::optional<int64_t> gSerialVersionUID;
    std::vector<qvField> gFields;
    std::vector<qvMethod> gMethods;
    std::function<qvObjectPtr()> gFactory;
};

// Base of objects that take part in reflection and serialization.
class qvObject {
public:
    virtual ~qvObject() = default;
    virtual const qvClass& getClass() const = 0;
    // A serializable class writes its state, and reads it back in the same order.
    virtual void writeObject(qvObjectOutput& out) const;
    virtual void readObject(qvObjectInput& in);
    // Lets go of the references to other objects, so that a dropped graph with cycles is freed.
    virtual void dropReferences() {}
};

// A serializable text object (class "String").
class qvText : public qvObject {
public:
    qvText() = default;
    explicit qvText(std::string value) : gValue(std::move(value)) {}
    const std::string& value() const { return gValue; }
    const qvClass& getClass() const override { return qvClass::textClass(); }
    void writeObject(qvObjectOutput& out) const override;
    void readObject(qvObjectInput& in) override;

private:
    std::string gValue;
};

}  // namespace qorvel::commons
