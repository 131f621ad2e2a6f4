/*
 * Keeps text entries behind a lock and gives typed access to them. Each typed call joins path and
 * name into one key, fetches or stores text through the shared map, and converts it here. The lock
 * covers single map operations only, so a read followed by a write is not one atomic step. Numbers
 * and booleans that cannot be parsed throw, while a missing key yields a default, zero or an empty
 * result.
 */
#include "commons/qvProperties.h"
#include "commons/PropertiesCodec.h"

#include "commons/ByRefDouble.h"

#include "commons/qorvelComn_DecimalText.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace qorvel::commons {

// ---- map ----

std::optional<std::string> qvPropertyMap::get(std::string_view key) const {
    qvLockGuard g(gLock);
    return PropertiesCodec::get(gEntries, key);
}

void qvPropertyMap::put(std::string key, std::string value) {
    qvLockGuard g(gLock);
    PropertiesCodec::put(gEntries, std::move(key), std::move(value));
}

PropertiesCodec::Entries qvPropertyMap::entries() const {
    qvLockGuard g(gLock);
    return gEntries;
}

void qvPropertyMap::load(const std::string& path) {
    // The file is read before the lock is taken, so other threads are not held up by it, and a
    // load that throws leaves the old entries in place.
    PropertiesCodec::Entries loaded = PropertiesCodec::loadFile(path);
    qvLockGuard g(gLock);
    gEntries = std::move(loaded);
}

void qvPropertyMap::save(const std::string& path, const std::optional<std::string>& comment) const {
    // entries() returns a copy made under the lock, so the file is written from one consistent
    // state while other threads go on using the map.
    PropertiesCodec::saveFile(path, entries(), comment);
}

// ---- store ----

namespace {

// Stored in place of a null text, since the map holds only strings. getValueString turns it back
// into a null, so a real value with this exact text also reads as null.
constexpr const char* kNullMarker = "_null_";

[[noreturn]] void badNumber(std::string_view text) {
    throw qvNumberFormatError("For input string: \"" + std::string(text) + "\"");
}

// Changes only A to Z, whatever the locale; other bytes, including those of multi-byte characters,
// pass unchanged.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

}  // namespace

qvProperties::qvProperties(std::shared_ptr<qvPropertyMap> properties)
    : gProp(std::move(properties)) {
    // Refused here because the other methods use the map without testing it.
    if (!gProp)
        throw std::invalid_argument("qvProperties was given a null map");
}

// Builds the key as path followed by name, adding a slash only when the name lacks one: "/app"
// with "width" logs a message and gives "/app/width". A null path counts as empty, so "/width"
// stays as it is. The path itself is not checked, and one ending in a slash leads to a double
// slash in the key.
std::string qvProperties::getFullPathAndPerformChecks(const std::optional<std::string>& path,
                                                      const std::optional<std::string>& name) {
    if (!name)
        throw std::invalid_argument("Tried to save to a null name");
    if (name->empty())
        throw std::invalid_argument("Tried to save to a blank name");
    std::string n = *name;
    if (n[0] != '/') {
        qorvelComn::ierr("First character of name " + n + " under " + path.value_or("null") +
                         " was not a slash. Adding");
        n.insert(n.begin(), '/');
    }
    return path.value_or("") + n;
}

bool qvProperties::getValueBoolean(const std::optional<std::string>& path,
                                   const std::optional<std::string>& name) {
    return getValueBoolean(path, name, false);
}

bool qvProperties::getValueBoolean(const std::optional<std::string>& path,
                                   const std::optional<std::string>& name, bool defaultValue) {
    auto v = gProp->get(getFullPathAndPerformChecks(path, name));
    if (!v)
        return defaultValue;
    // Case and surrounding blanks do not matter, so " YES " is true. A blank value gives the
    // default like a missing key, but "1" is none of the accepted words and throws.
    const std::string t = qorvelComn::trim(*v);
    const std::string l = lowerAscii(t);
    if (l == "true" || l == "yes" || l == "t" || l == "y")
        return true;
    if (l == "false" || l == "no" || l == "f" || l == "n")
        return false;
    if (t.empty())
        return defaultValue;
    throw std::invalid_argument("Invalid value for boolean :'" + t + "'");
}

// Shared by the byte, int and long getters; T sets the accepted range. A missing key gives 0, but
// a value that is present and blank throws.
template <class T>
T qvProperties::getInteger(const std::optional<std::string>& path,
                           const std::optional<std::string>& name) {
    auto v = gProp->get(getFullPathAndPerformChecks(path, name));
    if (!v)
        return 0;
    const std::string t = qorvelComn::trim(*v);
    std::string_view digits = t;
    // from_chars takes a leading minus but no plus, so the plus is removed first.
    if (!digits.empty() && digits[0] == '+')
        digits.remove_prefix(1);
    // Once its plus is gone, "+-5" would parse as -5, so a second sign is refused here.
    if (digits.empty() || digits[0] == '+' || (digits[0] == '-' && t[0] == '+'))
        badNumber(t);
    T out{};
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out, 10);
    // Both tests are needed: "128" as int8_t sets ec for its range, while "12a" parses as 12 and
    // shows only in end stopping short.
    if (ec != std::errc() || end != digits.data() + digits.size())
        badNumber(t);
    return out;
}

int8_t qvProperties::getValueByte(const std::optional<std::string>& path,
                                  const std::optional<std::string>& name) {
    return getInteger<int8_t>(path, name);
}
int32_t qvProperties::getValueInt(const std::optional<std::string>& path,
                                  const std::optional<std::string>& name) {
    return getInteger<int32_t>(path, name);
}
int64_t qvProperties::getValueLong(const std::optional<std::string>& path,
                                   const std::optional<std::string>& name) {
    return getInteger<int64_t>(path, name);
}

float qvProperties::getValueFloat(const std::optional<std::string>& path,
                                  const std::optional<std::string>& name) {
    auto v = gProp->get(getFullPathAndPerformChecks(path, name));
    if (!v)
        return 0.0f;
    return textToFloat(*v);
}

std::optional<std::string> qvProperties::getValueString(const std::optional<std::string>& path,
                                                        const std::optional<std::string>& name) {
    auto v = gProp->get(getFullPathAndPerformChecks(path, name));
    if (!v || *v == kNullMarker)
        return std::nullopt;
    return v;
}

std::string qvProperties::getValueStringSS(const std::optional<std::string>& path,
                                           const std::optional<std::string>& name) {
    auto v = gProp->get(getFullPathAndPerformChecks(path, name));
    if (!v || *v == "<null>")
        return std::string();
    return *v;
}

void qvProperties::setValue(const std::optional<std::string>& path,
                            const std::optional<std::string>& name, int8_t value) {
    // to_string has no int8_t form and promotes to int, so 65 is stored as "65" and not as a
    // letter.
    gProp->put(getFullPathAndPerformChecks(path, name), std::to_string(value));
}
void qvProperties::setValue(const std::optional<std::string>& path,
                            const std::optional<std::string>& name, float value) {
    gProp->put(getFullPathAndPerformChecks(path, name), floatToText(value));
}
void qvProperties::setValue(const std::optional<std::string>& path,
                            const std::optional<std::string>& name, int32_t value) {
    gProp->put(getFullPathAndPerformChecks(path, name), std::to_string(value));
}
void qvProperties::setValue(const std::optional<std::string>& path,
                            const std::optional<std::string>& name, int64_t value) {
    gProp->put(getFullPathAndPerformChecks(path, name), std::to_string(value));
}
void qvProperties::setValue(const std::optional<std::string>& path,
                            const std::optional<std::string>& name,
                            const std::optional<std::string>& value) {
    gProp->put(getFullPathAndPerformChecks(path, name), value.value_or(kNullMarker));
}
// Without this overload a string literal would choose the bool one, because pointer to bool is a
// built-in conversion and ranks above building an optional string.
void qvProperties::setValue(const std::optional<std::string>& path,
                            const std::optional<std::string>& name, const char* value) {
    setValue(path, name, value ? std::optional<std::string>(value) : std::nullopt);
}
void qvProperties::setValue(const std::optional<std::string>& path,
                            const std::optional<std::string>& name, bool value) {
    gProp->put(getFullPathAndPerformChecks(path, name), value ? "true" : "false");
}

std::string qvProperties::floatToText(float value) {
    return javaFloatText(value);
}

// Checks the whole grammar by hand before from_chars sees the text, because from_chars would also
// accept spellings such as "inf" and would stop quietly at trailing characters. For "-1.5e3" the
// sign is set aside, "1.5e3" passes the scan and parses as 1500, and the return makes it -1500.
// Blank text has no mantissa digit and throws.
float qvProperties::textToFloat(std::string_view text) {
    const std::string t = qorvelComn::trim(text);
    std::string_view s = t;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // The sign has been removed by now, so "-NaN" is accepted as well and its sign is ignored.
    if (s == "NaN")
        return std::numeric_limits<float>::quiet_NaN();
    if (s == "Infinity")
        return negative ? -std::numeric_limits<float>::infinity()
                        : std::numeric_limits<float>::infinity();
    // digits [. digits] [e|E [sign] digits], at least one mantissa digit
    size_t i = 0, mantissaDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++mantissaDigits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++mantissaDigits;
    }
    // Digits on either side of the point are enough, so "5." and ".5" pass and "." does not.
    if (mantissaDigits == 0)
        badNumber(t);
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++expDigits;
        // An exponent letter needs at least one digit after it: "1e" and "1e+" throw.
        if (expDigits == 0)
            badNumber(t);
    }
    // Anything left over is an error; in "1.5f" the scan stops at index 3 of 4.
    if (i != s.size())
        badNumber(t);
    std::string plain(s);
    if (!plain.empty() && plain[0] == '.')
        plain.insert(plain.begin(), '0');
    float out = 0.0f;
    // Parsing straight into a float rounds once; going through a double could round twice and end
    // on a neighbouring value.
    auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), out);
    // from_chars leaves out untouched for a value such as "1e50", so the result has to be worked
    // out from the text. That text carries no sign.
    if (ec == std::errc::result_out_of_range) {
        out = qorvelComn::detail::floatBeyondRange(plain, false);
    } else if (ec != std::errc() || end != plain.data() + plain.size()) {
        badNumber(t);
    }
    // Negating at the end also keeps the sign of zero: "-0" gives -0.0.
    return negative ? -out : out;
}

}  // namespace qorvel::commons
