/*
 * Writes an object graph as tagged bytes and rebuilds it. Both sides number classes and objects in
 * one shared sequence, and neither stores the numbers of new items, so the order of numbering must
 * match exactly: a class first, then its object, then whatever the object's body contains. Bodies
 * are handled by the objects themselves, which call back into the stream and so recurse through
 * nested objects. After a complete read the caller must call release(), or the reader's destructor
 * cuts the references inside the returned graph.
 */
#include "commons/qvObjectStream.h"

#include <bit>
#include <cstring>

namespace qorvel::commons {

namespace {

constexpr uint8_t kMagic[] = {'Q', 'V', 'O', 'S', 0x00, 0x01};
// Each tag is one byte in front of its item. kReference serves classes and objects alike and is
// followed by a four-byte handle.
constexpr uint8_t kNull = 0x70;
constexpr uint8_t kReference = 0x71;
constexpr uint8_t kClassDesc = 0x72;
constexpr uint8_t kObject = 0x73;

}  // namespace

// ---- output ----

qvObjectOutput::qvObjectOutput(std::vector<uint8_t>& sink) : gOut(sink) {
    // The header is appended, so bytes already in the sink stay in front of it, whereas the reader
    // expects it at the very start of its span.
    gOut.insert(gOut.end(), std::begin(kMagic), std::end(kMagic));
}

// Highest byte first: 0x01020304 in 4 bytes goes out as 01 02 03 04, the order in which take()
// shifts them back in.
void qvObjectOutput::put(uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        gOut.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void qvObjectOutput::writeInt32(int32_t v) {
    put(static_cast<uint32_t>(v), 4);
}
void qvObjectOutput::writeInt64(int64_t v) {
    put(static_cast<uint64_t>(v), 8);
}
void qvObjectOutput::writeBool(bool v) {
    gOut.push_back(v ? 1 : 0);
}
void qvObjectOutput::writeDouble(double v) {
    put(std::bit_cast<uint64_t>(v), 8);
}

void qvObjectOutput::writeUTF(const std::string& text) {
    // The length counts bytes, not characters.
    put(text.size(), 4);
    gOut.insert(gOut.end(), text.begin(), text.end());
}

void qvObjectOutput::writeClass(const qvClass& cls) {
    auto it = gHandles.find(&cls);
    if (it != gHandles.end()) {
        gOut.push_back(kReference);
        put(it->second, 4);
        return;
    }
    gOut.push_back(kClassDesc);
    writeUTF(cls.getName());
    // Needs a class that has an identifier; writeObject tests isSerializable before it comes here.
    writeInt64(*cls.getSerialVersionUID());
    gHandles.emplace(&cls, gNextHandle++);
}

void qvObjectOutput::writeObject(const qvObjectPtr& object) {
    writeObject(object.get());
}

void qvObjectOutput::writeObject(const qvObject* object) {
    if (!object) {
        gOut.push_back(kNull);
        return;
    }
    // Identity is the address, so objects already written must stay alive while this output is in
    // use.
    auto it = gHandles.find(object);
    if (it != gHandles.end()) {
        gOut.push_back(kReference);
        put(it->second, 4);
        return;
    }
    const qvClass& cls = object->getClass();
    if (!cls.isSerializable())
        throw NotSerializableException(cls.getName());
    gOut.push_back(kObject);
    writeClass(cls);
    // Numbered before the body is written, so a field that leads back to this object becomes a
    // reference instead of endless recursion.
    gHandles.emplace(object, gNextHandle++);
    object->writeObject(*this);
}

// ---- input ----

qvObjectInput::qvObjectInput(std::span<const uint8_t> bytes) : gIn(bytes) {
    if (gIn.size() < sizeof kMagic)
        throw StreamCorruptedException("Stream header missing");
    if (std::memcmp(gIn.data(), kMagic, sizeof kMagic) != 0)
        throw StreamCorruptedException("Invalid stream header");
    gPos = sizeof kMagic;
}

qvObjectInput::~qvObjectInput() {
    dropAll();
}

void qvObjectInput::dropAll() {
    // Objects in a cycle keep each other alive through their shared pointers; cutting the
    // references lets them be freed.
    for (const qvObjectPtr& o : gCreated)
        o->dropReferences();
    gCreated.clear();
}

uint64_t qvObjectInput::take(int bytes) {
    if (gIn.size() - gPos < static_cast<size_t>(bytes))
        throw StreamCorruptedException("Unexpected end of stream");
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | gIn[gPos++];
    return v;
}

int32_t qvObjectInput::readInt32() {
    return static_cast<int32_t>(static_cast<uint32_t>(take(4)));
}
int64_t qvObjectInput::readInt64() {
    return static_cast<int64_t>(take(8));
}
double qvObjectInput::readDouble() {
    return std::bit_cast<double>(take(8));
}

bool qvObjectInput::readBool() {
    const uint64_t v = take(1);
    if (v > 1)
        throw StreamCorruptedException("Invalid boolean");
    return v == 1;
}

std::string qvObjectInput::readUTF() {
    const uint64_t n = take(4);
    // Checked before the string is built, so a false length cannot cause a huge allocation.
    if (n > gIn.size() - gPos)
        throw StreamCorruptedException("Text length beyond the stream");
    std::string s(reinterpret_cast<const char*>(gIn.data() + gPos), static_cast<size_t>(n));
    gPos += static_cast<size_t>(n);
    return s;
}

const qvClass& qvObjectInput::readClass() {
    const uint64_t tag = take(1);
    if (tag == kReference) {
        const uint64_t h = take(4);
        // The table mixes both kinds, so a handle in range may still belong to an object.
        if (h >= gHandles.size() || !gHandles[h].cls)
            throw StreamCorruptedException("Invalid class handle");
        return *gHandles[h].cls;
    }
    if (tag != kClassDesc)
        throw StreamCorruptedException("Invalid class description");
    const std::string name = readUTF();
    const int64_t uid = readInt64();
    const qvClass* cls = qvClass::forName(name);
    if (!cls)
        throw ClassNotFoundException(name);
    const std::optional<int64_t> local = cls->getSerialVersionUID();
    if (!local)
        throw InvalidClassException(name + "; class is not serializable");
    if (*local != uid)
        throw InvalidClassException(
            name + "; local class incompatible: stream uid = " + std::to_string(uid) +
            ", local uid = " + std::to_string(*local));
    gHandles.push_back({cls, nullptr});
    return *cls;
}

qvObjectPtr qvObjectInput::readObject() {
    // Nulls and references count as calls too: 256 nested calls pass and the next one throws.
    if (gDepth >= kMaxDepth)
        throw StreamCorruptedException("Object graph nested too deeply");
    struct Depth {
        int& d;
        explicit Depth(int& x) : d(++x) {}
        ~Depth() { --d; }
    } depth(gDepth);
    const uint64_t tag = take(1);
    if (tag == kNull)
        return nullptr;
    if (tag == kReference) {
        const uint64_t h = take(4);
        if (h >= gHandles.size() || !gHandles[h].object)
            throw StreamCorruptedException("Invalid object handle");
        return gHandles[h].object;
    }
    if (tag != kObject)
        throw StreamCorruptedException("Invalid type code " + std::to_string(tag));
    const qvClass& cls = readClass();
    qvObjectPtr object = cls.newInstance();
    if (!object)
        throw InvalidClassException(cls.getName() + "; no way to make an instance");
    // Recorded before the body is read, so that dropAll also reaches an object whose reading
    // failed halfway.
    gCreated.push_back(object);
    // A reference inside the body can already resolve to this object, although its fields may not
    // be filled yet.
    gHandles.push_back({nullptr, object});
    object->readObject(*this);
    return object;
}

}  // namespace qorvel::commons
