// The library's explicit reflection registry. A class exists here only when it registered
// itself through qvClass::Builder: its name, superclass, interfaces, declared fields and
// methods, and, for a serializable class, its version identifier and the factory that makes
// an empty instance for reading one back. Nothing builds a type named by outside input that
// did not register such a factory.
//
// A field registered with its member can be read by name (qvField::get), kind by kind.
//
// Objects that take part derive from qvObject; object graphs are held by std::shared_ptr.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>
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

// A date and time value (milliseconds since the epoch) as a field kind of its own.
struct qvDateValue {
    int64_t ms = 0;
};
// A field of a kind that is not read as a value; names the kind.
struct qvOtherValue {
    std::string kind;
};

// Field values by kind; monostate is an absent value.
using qvFieldValue = std::variant<std::monostate, int32_t, std::string, int64_t, char16_t, float,
                                  double, int8_t, int16_t, bool, qvDateValue, qvOtherValue>;

// A class has no public field of that name; the message is the name.
class qvNoSuchFieldError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// An object of the wrong class, or a missing object, where one of a class is needed.
class qvClassCastError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

struct qvField {
    using Reader = std::function<qvFieldValue(const qvObject&)>;

    const qvClass* declaringClass = nullptr;
    std::string name;
    const qvClass* type = nullptr;
    uint32_t modifiers = 0;
    // Set when the field was registered with its member.
    Reader reader = nullptr;

    bool isPublic() const { return (modifiers & qvModifier::Public) != 0; }
    bool isReadable() const { return static_cast<bool>(reader); }
    // The field's value in the object. Throws qvClassCastError for an object that does not
    // hold the field, std::logic_error for a field registered without its member.
    qvFieldValue get(const qvObject& object) const;

    template <class M>
    static qvFieldValue toValue(const M& v) {
        if constexpr (std::is_same_v<M, int32_t> || std::is_same_v<M, std::string> ||
                      std::is_same_v<M, int64_t> || std::is_same_v<M, char16_t> ||
                      std::is_same_v<M, float> || std::is_same_v<M, double> ||
                      std::is_same_v<M, int8_t> || std::is_same_v<M, int16_t> ||
                      std::is_same_v<M, bool> || std::is_same_v<M, qvDateValue>) {
            return v;
        } else if constexpr (requires {
                                 v.has_value();
                                 *v;
                             }) {
            if (!v.has_value())
                return std::monostate{};
            return toValue(*v);
        } else {
            return qvOtherValue{typeid(M).name()};
        }
    }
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
    // The first public field of that name in the order of getFields; null when there is none.
    const qvField* getField(std::string_view name) const;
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
    static const qvClass& floatType();
    static const qvClass& byteType();
    static const qvClass& shortType();
    static const qvClass& charType();
    static const qvClass& voidType();
    static const qvClass& textClass();

    class Builder {
    public:
        explicit Builder(std::string name);
        Builder& extends(const qvClass& superclass);
        Builder& implements(const qvClass& iface);
        Builder& asInterface();
        Builder& field(std::string name, const qvClass& type, uint32_t modifiers);
        // A field that qvField::get reads from the member of C (C derives from qvObject).
        template <class C, class M>
        Builder& field(std::string name, const qvClass& type, uint32_t modifiers, M C::*member) {
            static_assert(std::is_base_of_v<qvObject, C>);
            field(std::move(name), type, modifiers);
            qvField& f = gClass->gFields.back();
            f.reader = [member, owner = gClass.get()](const qvObject& o) -> qvFieldValue {
                const C* c = dynamic_cast<const C*>(&o);
                if (!c)
                    throw qvClassCastError("The object is not a " + owner->getName() + " object");
                return qvField::toValue(c->*member);
            };
            return *this;
        }
        Builder& method(std::string name, const qvClass& returnType,
                        std::initializer_list<const qvClass*> parameters, uint32_t modifiers);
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
