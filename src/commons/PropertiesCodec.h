// The properties-file format: ISO-8859-1 bytes with backslash and \uXXXX
// escapes, continuation lines, "=", ":" or blank separators and "#"/"!"
// comments. Keys and values at this interface are UTF-8 text.
#pragma once

#include "commons/qorvelComn_Files.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorvel::commons {

// A \u escape without four hexadecimal digits.
class PropertiesFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PropertiesCodec {
public:
    // Entries in file order; keys are unique.
    using Entries = std::vector<std::pair<std::string, std::string>>;

    // Reads properties from file bytes (each byte one ISO-8859-1 character).
    // A key met again replaces the earlier value in place.
    static Entries parse(std::string_view iso88591Bytes);

    // parse() over the whole file, which must be a regular file: a missing file or a directory
    // is FileNotFoundError, a FIFO or device NotARegularFileError (found without blocking on
    // it), and reading stops with FileTooLargeError past maxBytes. FileIOError on a read
    // failure, PropertiesFormatError on a bad escape.
    static Entries loadRegularFile(const std::string& path, size_t maxBytes);

    // loadRegularFile() with a bound for properties files of unknown use.
    static constexpr size_t kDefaultMaxFileBytes = 16 * 1024 * 1024;
    static Entries loadFile(const std::string& path);

    // The file bytes: an optional "#" comment (line breaks inside it start new
    // comment lines), the "#" date line for nowMs (qorvelComn::standardDateText: "Tue Mar 05
    // 14:03:09 UTC 2024") and one escaped key=value line per entry, in order.
    // Lines end with the "line.separator" system property.
    static std::string format(const Entries& entries, const std::optional<std::string>& comment,
                              int64_t nowMs);

    // format() written through qorvelComn::replaceFileContent (a temporary file beside the
    // link's target, flushed and renamed over it). nowMs defaults to the current time. Throws
    // FileNotFoundError when the temporary file cannot be created, FileIOError when writing
    // fails.
    static void saveFile(const std::string& path, const Entries& entries,
                         const std::optional<std::string>& comment = std::nullopt,
                         std::optional<int64_t> nowMs = std::nullopt);

    // Sets key to value: replaces the value in place when the key exists, else appends.
    static void put(Entries& entries, std::string key, std::string value);

    // The value of key, if present.
    static std::optional<std::string> get(const Entries& entries, std::string_view key);

    // One key or value in the escaped file form (ISO-8859-1 bytes); isKey escapes
    // every blank, a value only a leading one.
    static std::string escape(std::string_view utf8, bool isKey);
};

namespace qorvelComn {

PropertiesCodec::Entries loadPropertiesFromFile(const std::string& path);
// Writes the date comment line and the entries, replacing the file.
void savePropertiesToFile(const PropertiesCodec::Entries& properties, const std::string& path);

}  // namespace qorvelComn

}  // namespace qorvel::commons
