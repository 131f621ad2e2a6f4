/*
 * Builds, reads and writes trees whose values are kept as encoded text. The adders turn a typed
 * value into its text form through VuviComn and append it; the getters find the entry, check its
 * kind and parse the text again. Writing walks the tree depth first and passes the stored texts to
 * the writer as they are, so nothing is encoded a second time. Destruction walks the same tree
 * with a list instead of recursion.
 */
#include "commons/vuvi/VuviObject.h"

#include "commons/ByRefInt.h"
#include "commons/ByRefLong.h"
#include "commons/qorvelComn_Values.h"
#include "commons/vuvi/VuviComn.h"
#include "commons/vuvi/VuviSerializerHelper.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace qorvel::vuvi {

namespace qc = commons::qorvelComn;

namespace {

// The caller's text starts with a blank and completes the sentence, as in "Value at index 3 was
// not an int".
[[noreturn]] void fail(int32_t index, const char* what) {
    throw std::runtime_error("Value at index " + std::to_string(index) + what);
}

// The text is parsed as 64 bits first and then held against the limits of T. For int8_t the text
// "200" parses, but 200 is above 127, so it fails instead of wrapping to -56.
template <class T>
T integerAt(const std::string& text, int32_t index, const char* what) {
    commons::ByRefLong holder;
    if (!qc::tryStrToLong(text, holder) || holder.value < std::numeric_limits<T>::min() ||
        holder.value > std::numeric_limits<T>::max())
        fail(index, what);
    return static_cast<T>(holder.value);
}

// The object being written and the objects open around it, for the cycle and depth checks.
void serializeObject(const VuviObject& object, VuviSerializerHelper& writer,
                     std::vector<const VuviObject*>& path) {
    // The path holds only the objects still open, so the same object may appear twice side by
    // side; only one that is its own ancestor is refused. This test comes before the depth test,
    // so a cycle gets its own message.
    if (std::find(path.begin(), path.end(), &object) != path.end())
        throw std::runtime_error("Found an argo object within itself during serialization.");
    // The root arrives with an empty path, so 1000 nested objects pass and the next one throws.
    // The limit also bounds the linear search above.
    if (static_cast<int32_t>(path.size()) >= VuviComn::MAX_NESTING_DEPTH)
        throw std::runtime_error("Argo objects nested deeper than " +
                                 std::to_string(VuviComn::MAX_NESTING_DEPTH) +
                                 " levels during serialization.");
    path.push_back(&object);
    writer.objectStart();
    for (const auto& entry : object.entries()) {
        if (!entry) {
            writer.addNullPointer();
            continue;
        }
        switch (entry->kind()) {
            case VuviAnyData::Kind::Object:
                // The separator belongs to the parent's field, not to the object: an object with
                // the text "a" and an empty object is written as {|a|{}}.
                writer.memberStart();
                serializeObject(static_cast<const VuviObject&>(*entry), writer, path);
                writer.memberEnd();
                break;
            case VuviAnyData::Kind::Value:
                writer.addVuviValue(static_cast<const VuviValue*>(entry.get()));
                break;
            default:
                throw std::runtime_error(
                    "Found a non-argo object within an argo object during serialization.");
        }
    }
    writer.objectEnd();
    // Without this step a later sibling that refers to the same object would be taken for a cycle.
    path.pop_back();
}

}  // namespace

VuviObject::~VuviObject() {
    // Entries held elsewhere too stay alive; an object held only here hands its entries to the
    // loop before it goes, so it is freed with an empty list.
    std::vector<Entry> pending = std::move(gOL);
    while (!pending.empty()) {
        Entry entry = std::move(pending.back());
        pending.pop_back();
        // A count of 1 means this loop holds the last reference; an entry shared elsewhere must
        // keep its children. For a chain root, a, b, the first pass moves b to the list and frees
        // a, the second frees b.
        if (entry && entry.use_count() == 1 && entry->kind() == Kind::Object) {
            auto& children = static_cast<VuviObject&>(*entry).gOL;
            for (auto& child : children)
                pending.push_back(std::move(child));
            children.clear();
        }
    }
}

// Takes text that is already encoded: VuviValue does not escape, so a raw '|' or '}' passed here
// would break the written document apart.
void VuviObject::addText(std::string text) {
    gOL.push_back(std::make_shared<VuviValue>(std::move(text)));
}

void VuviObject::addBoolean(bool value) {
    addText(value ? "T" : "F");
}

void VuviObject::addByte(int8_t value) {
    // std::to_string has no overload for int8_t, so the value is promoted to int and 65 becomes
    // "65", not the letter A.
    addText(std::to_string(value));
}

// An absent array becomes a null entry, while an empty one becomes the text "X" without digits, so
// the two stay distinct.
void VuviObject::addByteArray(const std::optional<Bytes>& value) {
    if (!value) {
        addVuvi(nullptr);
        return;
    }
    addByteArray(std::span<const uint8_t>(*value));
}

void VuviObject::addByteArray(std::span<const uint8_t> value) {
    addText(VuviComn::encodeByteArrayForSerialization(value));
}

void VuviObject::addChar(char16_t value) {
    addText(VuviComn::encodeCharForSerialization(value));
}

void VuviObject::addDate(const std::optional<Date>& value) {
    if (!value) {
        addVuvi(nullptr);
        return;
    }
    addText(VuviComn::formatDate(*value));
}

void VuviObject::addDouble(double value) {
    addText(VuviComn::formatDouble(value));
}

void VuviObject::addFloat(float value) {
    // Widening to double is exact, so the text shows the float's own value: 2.03f is written from
    // about 2.02999997.
    addText(VuviComn::formatDouble(static_cast<double>(value)));
}

void VuviObject::addInt(int32_t value) {
    addText(std::to_string(value));
}

void VuviObject::addLong(int64_t value) {
    addText(std::to_string(value));
}

void VuviObject::addShort(int16_t value) {
    addText(std::to_string(value));
}

void VuviObject::addString(const std::optional<std::string>& value) {
    if (!value) {
        addVuvi(nullptr);
        return;
    }
    std::string text;
    // A lower bound only, since each escaped character takes two: "a|b" is stored as "a~1b".
    text.reserve(value->size());
    VuviComn::encodeStringForSerialization(*value, text);
    addText(std::move(text));
}

void VuviObject::doVuviSerialize(VuviSerializerHelper& writer) const {
    // The path is local to the call, so a write that throws halfway leaves nothing behind that
    // could disturb the next one. The document header is up to the caller.
    std::vector<const VuviObject*> path;
    serializeObject(*this, writer, path);
}

const VuviObject::Entry& VuviObject::entryAt(int32_t index) const {
    if (index < 0 || index >= size())
        throw std::out_of_range("Index " + std::to_string(index) + " out of bounds for length " +
                                std::to_string(size()));
    return gOL[static_cast<size_t>(index)];
}

const VuviValue& VuviObject::internalGetVuviValue(int32_t index) const {
    const Entry& e = entryAt(index);
    if (!e)
        throw std::runtime_error("Found a null at index " + std::to_string(index));
    if (e->kind() != Kind::Value)
        fail(index, " was not a field");
    return static_cast<const VuviValue&>(*e);
}

const std::string& VuviObject::textAt(int32_t index) const {
    // Lets the method return a reference even for a value without text. Otherwise the reference
    // points into the entry and lasts only as long as its text is unchanged.
    static const std::string kEmpty;
    const VuviValue& v = internalGetVuviValue(index);
    return v.gValue ? *v.gValue : kEmpty;
}

std::shared_ptr<VuviObject> VuviObject::getVuviObject(int32_t index) const {
    const Entry& e = entryAt(index);
    if (!e)
        return nullptr;
    if (e->kind() != Kind::Object)
        fail(index, " was not an Vuvi Object");
    // The result shares ownership with the tree, so changes made through it show up in the tree,
    // and it outlives the parent if the caller keeps it.
    return std::static_pointer_cast<VuviObject>(e);
}

std::optional<std::string> VuviObject::getString(int32_t index) const {
    const Entry& e = entryAt(index);
    // The null test has to come first, because internalGetVuviValue throws for a null entry. The
    // number, boolean and character getters have no such test and fail there.
    if (!e)
        return std::nullopt;
    return VuviComn::decodeStringForDeserialization(internalGetVuviValue(index).gValue);
}

std::optional<VuviObject::Bytes> VuviObject::getByteArray(int32_t index) const {
    const Entry& e = entryAt(index);
    if (!e)
        return std::nullopt;
    return VuviComn::decodeByteArrayForDeserialization(internalGetVuviValue(index).gValue);
}

std::optional<VuviObject::Date> VuviObject::getDate(int32_t index) const {
    const Entry& e = entryAt(index);
    if (!e)
        return std::nullopt;
    const VuviValue& v = internalGetVuviValue(index);
    if (!v.gValue)
        return std::nullopt;
    // The stored text is parsed, so a date read back has lost its milliseconds.
    auto d = VuviComn::parseDate(*v.gValue);
    if (!d)
        fail(index, " was not a field");
    return d;
}

bool VuviObject::getBoolean(int32_t index) const {
    const std::string& t = textAt(index);
    if (t == "T")
        return true;
    if (t == "F")
        return false;
    fail(index, " was not a boolean");
}

char16_t VuviObject::getChar(int32_t index) const {
    return VuviComn::decodeCharForDeserialization(textAt(index));
}

int8_t VuviObject::getByte(int32_t index) const {
    return integerAt<int8_t>(textAt(index), index, " was not a byte");
}

int16_t VuviObject::getShort(int32_t index) const {
    return integerAt<int16_t>(textAt(index), index, " was not a short");
}

int32_t VuviObject::getInt(int32_t index) const {
    return integerAt<int32_t>(textAt(index), index, " was not an int");
}

int64_t VuviObject::getLong(int32_t index) const {
    return integerAt<int64_t>(textAt(index), index, " was not a long");
}

float VuviObject::getFloat(int32_t index) const {
    const VuviValue& v = internalGetVuviValue(index);
    float f = 0;
    if (!v.gValue || !VuviComn::parseFloat(*v.gValue, f))
        fail(index, " was not a float");
    return f;
}

double VuviObject::getDouble(int32_t index) const {
    const VuviValue& v = internalGetVuviValue(index);
    double d = 0;
    if (!v.gValue || !VuviComn::parseDouble(*v.gValue, d))
        fail(index, " was not a double");
    return d;
}

}  // namespace qorvel::vuvi
