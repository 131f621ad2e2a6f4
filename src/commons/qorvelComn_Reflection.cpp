/*
 * Lists the fields and methods of a class through its qvClass description, and turns objects into
 * bytes and back. Both listings start with the declared members and add those from the wider list
 * that are not there yet, compared by signature. The serialization pair reports stream failures
 * through ierr and returns an empty result instead of throwing.
 */
#include "commons/qorvelComn_Reflection.h"

#include "commons/qorvelComn_Diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace qorvel::commons::qorvelComn {

namespace {

// Compares declaring class, name and type, not addresses, so two descriptors of the same field
// count as one.
bool isFieldPresentInList(const std::vector<const qvField*>& list, const qvField* field) {
    if (!field)
        return false;
    for (const qvField* f : list)
        if (f->declaringClass == field->declaringClass && f->name == field->name &&
            f->type == field->type)
            return true;
    return false;
}

// Parameter and return types are part of the comparison, so overloads of one name stay separate
// entries.
bool isMethodPresentInList(const std::vector<const qvMethod*>& list, const qvMethod* method) {
    if (!method)
        return false;
    for (const qvMethod* m : list)
        if (m->declaringClass == method->declaringClass && m->name == method->name &&
            m->returnType == method->returnType && m->parameterTypes == method->parameterTypes)
            return true;
    return false;
}

}  // namespace

// Declared fields come first in the result. It holds pointers to descriptors, not copies, so it
// must not outlive them.
std::vector<const qvField*> getReflectionDeclaredAndPrivateFieldsOfClass(const qvClass& cls) {
    std::vector<const qvField*> out;
    for (const qvField& f : cls.getDeclaredFields())
        out.push_back(&f);
    // The check runs against the growing result, so repeats within getFields() are dropped too.
    for (const qvField* f : cls.getFields())
        if (!isFieldPresentInList(out, f))
            out.push_back(f);
    return out;
}

std::vector<const qvMethod*> getReflectionDeclaredAndPrivateMethodsOfClass(const qvClass& cls) {
    std::vector<const qvMethod*> out;
    for (const qvMethod& m : cls.getDeclaredMethods())
        out.push_back(&m);
    for (const qvMethod* m : cls.getMethods())
        if (!isMethodPresentInList(out, m))
            out.push_back(m);
    return out;
}

std::optional<int64_t> getUIDForClassObject(const qvClass& cls) {
    return cls.getSerialVersionUID();
}

std::optional<int64_t> getUIDForSerializableObject(const qvObject& object) {
    return getUIDForClassObject(object.getClass());
}

std::optional<std::vector<uint8_t>> serializeObjectIntoByteArray(const qvObjectPtr& object,
                                                                 int32_t prefixLength) {
    // The buffer begins with prefixLength zero bytes before the stream receives it; a negative
    // length counts as 0.
    std::vector<uint8_t> out(static_cast<size_t>(std::max(prefixLength, 0)), 0);
    try {
        qvObjectOutput stream(out);
        stream.writeObject(object);
    } catch (const qvObjectStreamException& e) {
        ierr("IOException ", e);
        const std::string trace = getStackTraceAsString(e);
        std::fwrite(trace.data(), 1, trace.size(), stderr);
        std::fflush(stderr);
        // Whatever was written before the failure is discarded with the buffer, so no partial
        // result reaches the caller.
        return std::nullopt;
    }
    return out;
}

qvObjectPtr deserializeObjectFromByteArray(std::span<const uint8_t> bytes, int32_t offset,
                                           int32_t length) {
    // Thrown outside the try block, so a negative offset reaches the caller as an exception, while
    // unreadable data gives nullptr.
    if (offset < 0)
        throw std::out_of_range("Negative offset " + std::to_string(offset));
    // Start and end are clamped to the array: for 10 bytes, offset 4 and length 20 read bytes 4 to
    // 9. The sum is 64-bit, so a large length cannot overflow.
    const size_t start = std::min(static_cast<size_t>(offset), bytes.size());
    const int64_t wanted = std::max<int64_t>(0, length);
    const size_t end = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(start) + wanted,
                                                             static_cast<int64_t>(bytes.size())));
    try {
        qvObjectInput stream(bytes.subspan(start, end - start));
        qvObjectPtr object = stream.readObject();
        stream.release();
        return object;
    } catch (const qvObjectStreamException& e) {
        ierr("IO Exception", e);
    } catch (const ClassNotFoundException& e) {
        ierr("IO Exception", e);
    }
    return nullptr;
}

}  // namespace qorvel::commons::qorvelComn
