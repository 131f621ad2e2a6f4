// The explicit member registry behind the library's reflection sorter: a class lists itself,
// its superclass and the public fields that may be read by name. Only what is registered
// exists.
//
//   struct Person : qvReflectable {
//       int32_t age = 0;
//       std::optional<std::string> name;
//       static const qvReflectedClass& cls() {
//           static const qvReflectedClass c = qvReflectedClass("app.Person").field("age", &Person::age)
//                                                                             .field("name", &Person::name);
//           return c;
//       }
//       const qvReflectedClass& reflectedClass() const override { return cls(); }
//   };
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>

namespace qorvel::commons {

class qvReflectedClass;

// A date and time value (milliseconds since the epoch) as a field kind of its own.
struct qvDateValue {
    int64_t ms = 0;
};
// A field of a kind the sorter does not compare; names the kind.
struct qvOtherValue {
    std::string kind;
};

// Field values by kind; monostate is an absent value.
using qvFieldValue = std::variant<std::monostate, int32_t, std::string, int64_t, char16_t, float, double, int8_t,
                                  int16_t, bool, qvDateValue, qvOtherValue>;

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

class qvReflectable {
public:
    virtual ~qvReflectable() = default;
    virtual const qvReflectedClass& reflectedClass() const = 0;
};

class qvReflectedClass {
public:
    using Reader = std::function<qvFieldValue(const qvReflectable&)>;

    explicit qvReflectedClass(std::string qualifiedName, const qvReflectedClass* superclass = nullptr)
        : gName(std::move(qualifiedName)), gSuperclass(superclass) {}

    const std::string& getName() const { return gName; }
    const qvReflectedClass* getSuperclass() const { return gSuperclass; }

    // Registers a public field of class C.
    template <class C, class M>
    qvReflectedClass& field(std::string name, M C::*member) {
        gFields[std::move(name)] = [member](const qvReflectable& o) -> qvFieldValue {
            return toValue(static_cast<const C&>(o).*member);
        };
        return *this;
    }

    // The field of that name here or in a superclass; null when there is none.
    const Reader* getField(std::string_view name) const {
        for (const qvReflectedClass* c = this; c; c = c->gSuperclass) {
            auto it = c->gFields.find(std::string(name));
            if (it != c->gFields.end()) return &it->second;
        }
        return nullptr;
    }

    // True when the object's class is this class or derives from it.
    bool isInstance(const qvReflectable& o) const {
        for (const qvReflectedClass* c = &o.reflectedClass(); c; c = c->gSuperclass)
            if (c == this) return true;
        return false;
    }

    template <class M>
    static qvFieldValue toValue(const M& v) {
        if constexpr (std::is_same_v<M, int32_t> || std::is_same_v<M, std::string> || std::is_same_v<M, int64_t> ||
                      std::is_same_v<M, char16_t> || std::is_same_v<M, float> || std::is_same_v<M, double> ||
                      std::is_same_v<M, int8_t> || std::is_same_v<M, int16_t> || std::is_same_v<M, bool> ||
                      std::is_same_v<M, qvDateValue>) {
            return v;
        } else if constexpr (requires { v.has_value(); *v; }) {
            if (!v.has_value()) return std::monostate{};
            return toValue(*v);
        } else {
            return qvOtherValue{typeid(M).name()};
        }
    }

private:
    std::string gName;
    const qvReflectedClass* gSuperclass;
    std::map<std::string, Reader, std::less<>> gFields;
};

}  // namespace qorvel::commons
