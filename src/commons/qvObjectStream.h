// The library's object-serialization stream: a header ("QVOS", version 1) and then one object
// graph. Objects and class descriptions are written once and referred to by handle after
// that, so shared and cyclic references come back as such. Reading is bounded by the bytes
// remaining, caps nesting depth, and builds only registered serializable classes whose
// version identifier matches.
#pragma once

#include "commons/qvReflection.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace qorvel::commons {

// Input/output failures of object streams.
class qvObjectStreamException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class NotSerializableException : public qvObjectStreamException {
public:
    using qvObjectStreamException::qvObjectStreamException;
};
class StreamCorruptedException : public qvObjectStreamException {
public:
    using qvObjectStreamException::qvObjectStreamException;
};
class InvalidClassException : public qvObjectStreamException {
public:
    using qvObjectStreamException::qvObjectStreamException;
};
// A class named in the stream is not registered.
class ClassNotFoundException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class qvObjectOutput {
public:
    // Writes the stream header.
    explicit qvObjectOutput(std::vector<uint8_t>& sink);
    void writeObject(const qvObjectPtr& object);
    void writeObject(const qvObject* object);
    void writeInt32(int32_t v);
    void writeInt64(int64_t v);
    void writeBool(bool v);
    void writeDouble(double v);
    void writeUTF(const std::string& text);

private:
    void writeClass(const qvClass& cls);
    void put(uint64_t v, int bytes);

    std::vector<uint8_t>& gOut;
    std::unordered_map<const void*, uint32_t> gHandles;
    uint32_t gNextHandle = 0;
};

class qvObjectInput {
public:
    static constexpr int kMaxDepth = 256;

    // Reads and checks the stream header.
    explicit qvObjectInput(std::span<const uint8_t> bytes);
    ~qvObjectInput();
    qvObjectPtr readObject();
    // A null or an object of class T; any other object is a corrupt stream.
    template <class T>
    std::shared_ptr<T> readObjectAs() {
        qvObjectPtr o = readObject();
        if (!o)
            return nullptr;
        auto t = std::dynamic_pointer_cast<T>(o);
        if (!t)
            throw StreamCorruptedException("Unexpected object of class " + o->getClass().getName());
        return t;
    }
    int32_t readInt32();
    int64_t readInt64();
    bool readBool();
    double readDouble();
    std::string readUTF();
    // Everything read so far stays; on a failed read call this to free partial cycles.
    void dropAll();
    // The graph was read completely: its objects are the caller's.
    void release() { gCreated.clear(); }

private:
    uint64_t take(int bytes);
    const qvClass& readClass();

    std::span<const uint8_t> gIn;
    size_t gPos = 0;
    int gDepth = 0;
    struct Handle {
        const qvClass* cls = nullptr;
        qvObjectPtr object;
    };
    std::vector<Handle> gHandles;
    std::vector<qvObjectPtr> gCreated;
};

}  // namespace qorvel::commons
