// Typed access over a shared properties map. A setting is a path (group) and a name starting
// with "/"; its key is the path followed directly by the name ("db" + "/port" = "db/port").
// Values are stored as canonical text and converted by the getters.
#pragma once

#include "commons/qvThreadSafety.h"

#include "commons/PropertiesCodec.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qorvel::commons {

// A text that is no number of the asked type.
class qvNumberFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Text keys to text values; every single operation is atomic. Loaded from and saved to
// properties files through PropertiesCodec by whoever owns it.
class qvPropertyMap {
public:
    qvPropertyMap() = default;
    explicit qvPropertyMap(PropertiesCodec::Entries entries) : gEntries(std::move(entries)) {}

    std::optional<std::string> get(std::string_view key) const;
    void put(std::string key, std::string value);
    PropertiesCodec::Entries entries() const;

    // Replaces the content with the file's (PropertiesCodec::loadFile errors pass through).
    void load(const std::string& path);
    // Writes the content to the file (PropertiesCodec::saveFile).
    void save(const std::string& path,
              const std::optional<std::string>& comment = std::nullopt) const;

private:
    mutable qvMutex gLock;
    PropertiesCodec::Entries gEntries QV_GUARDED_BY(gLock);
};

class qvProperties {
public:
    explicit qvProperties(std::shared_ptr<qvPropertyMap> properties);
    virtual ~qvProperties() = default;

    virtual bool getValueBoolean(const std::optional<std::string>& path,
                                 const std::optional<std::string>& name);
    // "true", "yes", "t", "y" / "false", "no", "f", "n" (any case, trimmed); "" gives the
    // default; other text throws std::invalid_argument "Invalid value for boolean :'<text>'".
    virtual bool getValueBoolean(const std::optional<std::string>& path,
                                 const std::optional<std::string>& name, bool defaultValue);
    // Missing key: 0. Malformed or out-of-range text throws qvNumberFormatError.
    virtual int8_t getValueByte(const std::optional<std::string>& path,
                                const std::optional<std::string>& name);
    virtual float getValueFloat(const std::optional<std::string>& path,
                                const std::optional<std::string>& name);
    virtual int32_t getValueInt(const std::optional<std::string>& path,
                                const std::optional<std::string>& name);
    virtual int64_t getValueLong(const std::optional<std::string>& path,
                                 const std::optional<std::string>& name);
    // Missing key or "_null_": absent.
    virtual std::optional<std::string> getValueString(const std::optional<std::string>& path,
                                                      const std::optional<std::string>& name);
    // Missing key or "<null>": "".
    virtual std::string getValueStringSS(const std::optional<std::string>& path,
                                         const std::optional<std::string>& name);
    virtual void setValue(const std::optional<std::string>& path,
                          const std::optional<std::string>& name, int8_t value);
    virtual void setValue(const std::optional<std::string>& path,
                          const std::optional<std::string>& name, float value);
    virtual void setValue(const std::optional<std::string>& path,
                          const std::optional<std::string>& name, int32_t value);
    virtual void setValue(const std::optional<std::string>& path,
                          const std::optional<std::string>& name, int64_t value);
    // Absent text is stored as "_null_".
    virtual void setValue(const std::optional<std::string>& path,
                          const std::optional<std::string>& name,
                          const std::optional<std::string>& value);
    virtual void setValue(const std::optional<std::string>& path,
                          const std::optional<std::string>& name, const char* value);
    virtual void setValue(const std::optional<std::string>& path,
                          const std::optional<std::string>& name, bool value);

    // The canonical text of a float ("1.0", "0.25", "1.0E7", "1.5E-4", "NaN", "-Infinity").
    static std::string floatToText(float value);
    // Decimal or NaN/Infinity text, trimmed, to the nearest float; throws qvNumberFormatError.
    static float textToFloat(std::string_view text);

private:
    std::string getFullPathAndPerformChecks(const std::optional<std::string>& path,
                                            const std::optional<std::string>& name);
    template <class T>
    T getInteger(const std::optional<std::string>& path, const std::optional<std::string>& name);

    std::shared_ptr<qvPropertyMap> gProp;
};

}  // namespace qorvel::commons
