// Ordered, 0-based list of texts. Every single operation on the entries is atomic (one lock);
// compound operations take no lock across their steps. Absent entries (from setAt or setSize)
// read as the empty text everywhere except asArrayList.
#pragma once

#include "commons/qvThreadSafety.h"

#include "commons/ByRefInt.h"
#include "commons/ByRefString.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::commons {

class StringList {
public:
    StringList();
    StringList(const StringList& other);
    StringList& operator=(const StringList& other);

    // Appends the text (absent: the empty text).
    void add(std::optional<std::string> text);
    // Tokens delimited by blank, tab, LF, CR and form feed.
    void addAfterTokenizing(std::string_view text);
    void addAfterTokenizing(std::string_view text, std::string_view delimiters);
    // With returnDelimiters every delimiter character becomes an entry of its own.
    void addAfterTokenizing(std::string_view text, std::string_view delimiters,
                            bool returnDelimiters);
    // Appends the other's entries (counted once, so a list added to itself doubles).
    void addStrings(const StringList* other);
    // Appends to the last entry; on an empty list adds the text.
    void addToLastLine(const std::optional<std::string>& text);
    std::vector<std::optional<std::string>> asArrayList() const;
    // Entries joined with CR LF.
    std::string asString() const;
    // Every entry indented by three blanks per level, joined with CR LF.
    std::string asStringWithIndent(int32_t level) const;
    std::string asStringWithSeparator(std::string_view separator) const;
    void assign(const StringList* other);
    void clear();
    int32_t count() const;
    StringList doClone() const { return StringList(*this); }
    int32_t findCaseSensitive(const std::optional<std::string>& text) const;
    int32_t findIgnoreCase(const std::optional<std::string>& text) const;
    // Entries first..last (both included); empty when last < first.
    StringList getLines(int32_t first, int32_t last) const;
    // Value of the first entry starting with name + "="; index receives its position or -1.
    std::string getValueForName(std::string_view name, ByRefInt& index) const;
    // Indexes outside 0..count-1 throw std::out_of_range.
    std::string item(int32_t index) const;
    // Appends the lines (LF, CR or CR LF) of a file in the default character set. On failure
    // returns false with the reason in error (when given); earlier lines stay. The file must be
    // a regular file of at most maxBytes (a FIFO, a device or a larger file is a failure, found
    // without blocking or reading it whole).
    static constexpr size_t kDefaultMaxFileBytes = 64 * 1024 * 1024;
    bool loadFromFile(const std::string& fileName, ByRefString* error);
    bool loadFromFile(const std::string& fileName, size_t maxBytes, ByRefString* error);
    void remove(int32_t index);
    // Keeps the first occurrence of every text, in order.
    void removeDuplicates();
    bool saveToFile(const std::string& fileName, ByRefString* error) const;
    // Every entry followed by CR LF, in the default character set.
    bool saveToFile(const std::string& fileName, bool append, ByRefString* error) const;
    // Note the order: text first.
    void setAt(std::optional<std::string> text, int32_t index);
    // Cuts, or extends with absent entries; negative throws std::out_of_range.
    void setSize(int32_t size);
    // Appends the pieces between CR LF pairs; trailing empty pieces are dropped.
    void setText(std::string_view text);
    void setValueForName(std::string_view name, std::string_view value);

    // Calls onLine with the raw bytes of every line of a regular file of at most maxBytes
    // (ending at LF, CR or CR LF; a last line without an ending counts). A missing file, a
    // directory, a FIFO, a device or a larger file gives NotOpened, a failing read ReadError;
    // error receives the platform's message ("<path> (<reason>)").
    enum class ReadStatus { Ok, NotOpened, ReadError };
    static ReadStatus readFileLines(const std::string& path, size_t maxBytes,
                                    const std::function<void(std::string_view)>& onLine,
                                    std::string& error);

private:
    void checkIndex(int32_t index) const QV_REQUIRES(gLock);

    mutable qvMutex gLock;
    std::vector<std::optional<std::string>> gHolderOL QV_GUARDED_BY(gLock);
};

}  // namespace qorvel::commons
