/*
 * Keeps descriptions of classes and answers questions about them by walking from a class through
 * its interfaces and then its superclass. A Builder fills one description step by step; build()
 * enters it in a lock-guarded map from name to class, where forName finds it. Built classes are
 * neither changed nor freed afterwards, so pointers to them and to their fields and methods can be
 * kept and read without the lock. The root and text classes come from roots(), which enters them
 * in the same map.
 */
#include "commons/qvReflection.h"
#include "commons/qvThreadSafety.h"

#include "commons/qvLifetime.h"
#include "commons/qvObjectStream.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace qorvel::commons {

namespace {

struct Registry {
    qvMutex lock;
    std::map<std::string, const qvClass*> byName QV_GUARDED_BY(lock);
};

Registry& registry() {
    return qorvel::commons::qvSingleton<Registry>();
}

// The declaring class must match too. An interface reached along two paths thus gives its fields
// once, while fields of the same name in a class and its superclass both stay listed.
bool sameField(const qvField& a, const qvField& b) {
    return a.declaringClass == b.declaringClass && a.name == b.name && a.type == b.type;
}

bool overrides(const qvMethod& a, const qvMethod& b) {
    return a.name == b.name && a.parameterTypes == b.parameterTypes;
}

// FNV-1a over the text.
uint64_t fnv(uint64_t h, const std::string& s) {
    // Bytes are taken as unsigned, so the result does not depend on whether plain char is signed.
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

}  // namespace

bool qvClass::isSerializable() const {
    if (gMarkedSerializable)
        return true;
    for (const qvClass* i : gInterfaces)
        if (i->isSerializable())
            return true;
    return gSuperclass && gSuperclass->isSerializable();
}

std::vector<const qvField*> qvClass::getFields() const {
    std::vector<const qvField*> out;
    for (const qvField& f : gFields)
        if (f.isPublic())
            out.push_back(&f);
    auto addFrom = [&out](const qvClass* c) {
        for (const qvField* f : c->getFields()) {
            bool present = false;
            for (const qvField* g : out)
                present = present || sameField(*f, *g);
            if (!present)
                out.push_back(f);
        }
    };
    for (const qvClass* i : gInterfaces)
        addFrom(i);
    if (gSuperclass)
        addFrom(gSuperclass);
    return out;
}

// Searches in the same order as getFields, so both agree on which of several fields with one name
// comes first.
const qvField* qvClass::getField(std::string_view name) const {
    for (const qvField& f : gFields)
        if (f.isPublic() && f.name == name)
            return &f;
    for (const qvClass* i : gInterfaces)
        if (const qvField* f = i->getField(name))
            return f;
    return gSuperclass ? gSuperclass->getField(name) : nullptr;
}

qvFieldValue qvField::get(const qvObject& object) const {
    if (!reader)
        throw std::logic_error("Field " + name + " of class " + declaringClass->getName() +
                               " cannot be read");
    return reader(object);
}

std::vector<const qvMethod*> qvClass::getMethods() const {
    std::vector<const qvMethod*> out;
    for (const qvMethod& m : gMethods)
        if (m.isPublic())
            out.push_back(&m);
    // Own methods are already in the list, so an inherited one with the same name and parameter
    // types is dropped, whatever its return type. Interfaces go before the superclass, so between
    // those two the interface's entry is kept.
    auto addFrom = [&out](const qvClass* c) {
        for (const qvMethod* m : c->getMethods()) {
            bool hidden = false;
            for (const qvMethod* g : out)
                hidden = hidden || overrides(*m, *g);
            if (!hidden)
                out.push_back(m);
        }
    };
    for (const qvClass* i : gInterfaces)
        addFrom(i);
    if (gSuperclass)
        addFrom(gSuperclass);
    return out;
}

std::optional<int64_t> qvClass::getSerialVersionUID() const {
    if (!isSerializable())
        return std::nullopt;
    if (gSerialVersionUID)
        return gSerialVersionUID;
    // For a class A that extends Object and has one int field x, the text hashed is
    // "A<Object;x:int". Renaming, retyping or reordering such fields changes the identifier;
    // methods and static or transient fields have no effect.
    uint64_t h = fnv(1469598103934665603ULL, gName);
    if (gSuperclass)
        h = fnv(h, "<" + gSuperclass->getName());
    for (const qvClass* i : gInterfaces)
        h = fnv(h, "+" + i->getName());
    for (const qvField& f : gFields) {
        if (f.modifiers & (qvModifier::Static | qvModifier::Transient))
            continue;
        h = fnv(h, ";" + f.name + ":" + f.type->getName());
    }
    return static_cast<int64_t>(h);
}

// Walks up from other, looking for this class by address. Object accepts String because String's
// superclass is Object; the reverse gives false.
bool qvClass::isAssignableFrom(const qvClass& other) const {
    if (&other == this)
        return true;
    for (const qvClass* i : other.gInterfaces)
        if (isAssignableFrom(*i))
            return true;
    return other.gSuperclass && isAssignableFrom(*other.gSuperclass);
}

qvObjectPtr qvClass::newInstance() const {
    return gFactory ? gFactory() : nullptr;
}

const qvClass* qvClass::forName(const std::string& name) {
    Registry& r = registry();
    qvLockGuard g(r.lock);
    auto it = r.byName.find(name);
    return it == r.byName.end() ? nullptr : it->second;
}

// Primitive types get no superclass and are not entered in the registry, so forName does not lead
// to them.
qvClass& qvClass::primitive(const char* name) {
    auto* c = new qvClass(name);
    c->gIsPrimitive = true;
    return *c;
}

const qvClass& qvClass::intType() {
    static const qvClass& c = primitive("int");
    return c;
}
const qvClass& qvClass::longType() {
    static const qvClass& c = primitive("long");
    return c;
}
const qvClass& qvClass::booleanType() {
    static const qvClass& c = primitive("boolean");
    return c;
}
const qvClass& qvClass::doubleType() {
    static const qvClass& c = primitive("double");
    return c;
}
const qvClass& qvClass::floatType() {
    static const qvClass& c = primitive("float");
    return c;
}
const qvClass& qvClass::byteType() {
    static const qvClass& c = primitive("byte");
    return c;
}
const qvClass& qvClass::shortType() {
    static const qvClass& c = primitive("short");
    return c;
}
const qvClass& qvClass::charType() {
    static const qvClass& c = primitive("char");
    return c;
}
const qvClass& qvClass::voidType() {
    static const qvClass& c = primitive("void");
    return c;
}

const qvClass& qvClass::objectClass() {
    return *roots().object;
}

const qvClass& qvClass::textClass() {
    return *roots().text;
}

// The root and the text class refer to each other, so both are made together.
const qvClass::Roots& qvClass::roots() {
    // Calling objectClass() or textClass() in here would re-enter this initialisation, so o and t
    // are used directly. booleanType() and intType() do not depend on the roots.
    static const qvProcessLifetime<const Roots> r(qvBuiltBy, [] {
        auto* o = new qvClass("Object");
        auto* t = new qvClass("String");
        o->gMethods.push_back({o, "equals", &booleanType(), {o}, qvModifier::Public});
        o->gMethods.push_back({o, "hashCode", &intType(), {}, qvModifier::Public});
        o->gMethods.push_back({o, "toString", t, {}, qvModifier::Public});
        t->gSuperclass = o;
        t->gFields.push_back({t, "value", o, qvModifier::Private});
        t->gMarkedSerializable = true;
        t->gSerialVersionUID = -6849794470754667710LL;
        t->gFactory = [] { return std::make_shared<qvText>(); };
        Registry& reg = registry();
        qvLockGuard g(reg.lock);
        reg.byName.emplace(o->gName, o);
        reg.byName.emplace(t->gName, t);
        return Roots{o, t};
    });
    return *r;
}

// ---- Builder ----

qvClass::Builder::Builder(std::string name) : gClass(new qvClass(std::move(name))) {}

qvClass::Builder& qvClass::Builder::extends(const qvClass& superclass) {
    gClass->gSuperclass = &superclass;
    gSuperSet = true;
    return *this;
}

qvClass::Builder& qvClass::Builder::implements(const qvClass& iface) {
    gClass->gInterfaces.push_back(&iface);
    return *this;
}

qvClass::Builder& qvClass::Builder::asInterface() {
    gClass->gIsInterface = true;
    return *this;
}

qvClass::Builder& qvClass::Builder::field(std::string name, const qvClass& type,
                                          uint32_t modifiers) {
    // The field must go at the end: the overload that takes a member sets the reader on
    // gFields.back() right after this call. The stored class pointer stays valid after build(),
    // which hands over the same object.
    gClass->gFields.push_back({gClass.get(), std::move(name), &type, modifiers});
    return *this;
}

qvClass::Builder& qvClass::Builder::method(std::string name, const qvClass& returnType,
                                           std::initializer_list<const qvClass*> parameters,
                                           uint32_t modifiers) {
    gClass->gMethods.push_back({gClass.get(), std::move(name), &returnType,
                                std::vector<const qvClass*>(parameters), modifiers});
    return *this;
}

qvClass::Builder& qvClass::Builder::serializable() {
    gClass->gMarkedSerializable = true;
    return *this;
}

qvClass::Builder& qvClass::Builder::serialVersionUID(int64_t uid) {
    gClass->gSerialVersionUID = uid;
    return *this;
}

qvClass::Builder& qvClass::Builder::factory(std::function<qvObjectPtr()> make) {
    gClass->gFactory = std::move(make);
    return *this;
}

const qvClass& qvClass::Builder::build() {
    // Done before the lock is taken, because the first use of objectClass() runs roots(), which
    // takes the same lock. A class without extends() gets Object as its superclass; an interface
    // keeps null.
    if (!gSuperSet && !gClass->gIsInterface && gClass->gName != "Object")
        gClass->gSuperclass = &objectClass();
    Registry& r = registry();
    qvLockGuard g(r.lock);
    // On a duplicate name the map stays unchanged and the builder still owns the class, which is
    // freed with it.
    if (!r.byName.emplace(gClass->gName, gClass.get()).second)
        throw std::logic_error("Class " + gClass->gName + " is registered already");
    // Ownership is given up only once registration has succeeded. The builder holds no class from
    // here on, so its methods must not be called again.
    return *gClass.release();
}

// ---- objects ----

void qvObject::writeObject(qvObjectOutput&) const {}
void qvObject::readObject(qvObjectInput&) {}

void qvText::writeObject(qvObjectOutput& out) const {
    out.writeUTF(gValue);
}
void qvText::readObject(qvObjectInput& in) {
    gValue = in.readUTF();
}

}  // namespace qorvel::commons
