// In-memory Vuvi trees: objects holding an ordered list of entries (nested objects, values or
// null entries). Typed values are turned into their text form when added and parsed from it
// on every read; the tree holds only texts.
//
// Ownership: an object keeps its entries alive through shared pointers; addVuvi stores the
// caller's entry itself, so later changes to it are part of the tree. Adders never fail but
// addDate, which refuses a date beyond the form's years (std::invalid_argument, VuviComn);
// getters fail with std::out_of_range for an index outside 0..size-1 and with
// std::runtime_error carrying the fixed message for an entry of the wrong kind or a text that
// does not parse. No locks: a tree belongs to one thread at a time.
#pragma once

#include "commons/qorvelComn_Dates.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qorvel::vuvi {

class VuviSerializerHelper;

// Common base of the entries. Classes other than VuviObject and VuviValue may derive from it;
// the writer refuses them.
class VuviAnyData {
public:
    enum class Kind { Object, Value, Other };
    VuviAnyData() = default;
    virtual ~VuviAnyData() = default;
    [[nodiscard]] Kind kind() const { return gKind; }

protected:
    explicit VuviAnyData(Kind kind) : gKind(kind) {}

private:
    Kind gKind = Kind::Other;
};

// One value in its text form (absent: a value with no text).
class VuviValue : public VuviAnyData {
public:
    VuviValue() : VuviAnyData(Kind::Value) {}
    // Stored unchanged, not escaped.
    explicit VuviValue(std::optional<std::string> value)
        : VuviAnyData(Kind::Value), gValue(std::move(value)) {}

    std::optional<std::string> gValue;
};

class VuviObject : public VuviAnyData {
public:
    using Entry = std::shared_ptr<VuviAnyData>;
    using Bytes = std::vector<uint8_t>;
    using Date = commons::qorvelComn::Date;

    VuviObject() : VuviAnyData(Kind::Object) {}
    // Frees the objects below without recursion, so a tree of any depth can be dropped.
    ~VuviObject() override;

    // Appends the entry itself (null: a null entry).
    void addVuvi(Entry entry) { gOL.push_back(std::move(entry)); }
    void addBoolean(bool value);
    void addByte(int8_t value);
    // Absent appends a null entry.
    void addByteArray(const std::optional<Bytes>& value);
    void addByteArray(std::span<const uint8_t> value);
    void addByteArray(const Bytes& value) { addByteArray(std::span<const uint8_t>(value)); }
    void addChar(char16_t value);
    void addDate(const std::optional<Date>& value);
    void addDouble(double value);
    void addFloat(float value);
    void addInt(int32_t value);
    void addLong(int64_t value);
    void addShort(int16_t value);
    void addString(const std::optional<std::string>& value);
    void addString(const char* value) {
        addString(value ? std::optional<std::string>(value) : std::nullopt);
    }

    // Writes this object and everything below it. An entry of a foreign kind, an object that
    // contains itself and nesting deeper than VuviComn::MAX_NESTING_DEPTH throw
    // std::runtime_error; what was written so far stays in the writer.
    void doVuviSerialize(VuviSerializerHelper& writer) const;

    // Absent for a null entry.
    [[nodiscard]] std::shared_ptr<VuviObject> getVuviObject(int32_t index) const;
    [[nodiscard]] bool getBoolean(int32_t index) const;
    [[nodiscard]] int8_t getByte(int32_t index) const;
    [[nodiscard]] std::optional<Bytes> getByteArray(int32_t index) const;
    [[nodiscard]] char16_t getChar(int32_t index) const;
    // Absent for a null entry and for a value without text.
    [[nodiscard]] std::optional<Date> getDate(int32_t index) const;
    [[nodiscard]] double getDouble(int32_t index) const;
    [[nodiscard]] float getFloat(int32_t index) const;
    [[nodiscard]] int32_t getInt(int32_t index) const;
    [[nodiscard]] int64_t getLong(int32_t index) const;
    [[nodiscard]] int16_t getShort(int32_t index) const;
    [[nodiscard]] std::optional<std::string> getString(int32_t index) const;

    [[nodiscard]] int32_t size() const { return static_cast<int32_t>(gOL.size()); }
    [[nodiscard]] const std::vector<Entry>& entries() const { return gOL; }

private:
    const Entry& entryAt(int32_t index) const;
    // The value at the index: a null entry or an object fails.
    const VuviValue& internalGetVuviValue(int32_t index) const;
    // The value's text, "" when it has none.
    const std::string& textAt(int32_t index) const;
    void addText(std::string text);

    std::vector<Entry> gOL;
};

}  // namespace qorvel::vuvi
