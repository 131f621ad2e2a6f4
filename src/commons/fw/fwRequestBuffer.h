// A copy of every parameter of one request, taken on the container thread when the
// per-request context is built; pages read their parameters from it only.
//
// Items keep the order in which the container listed the names. Lookups give what a scan from
// the start would give, through an index of the first item of each name (a scan per lookup is
// quadratic in the number of posted fields). The index is a flat open-addressing table of item
// positions, a few bytes per field, so that large forms stay cache-friendly. One thread at a
// time.
#pragma once

#include "commons/fw/fwContainer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::fw {

class fwRequestBufferItem {
public:
    std::string gName;
    // All values in the order received; none when the container gave none.
    std::optional<std::vector<std::string>> gValues;
};

class fwRequestBufferParamNamesEnumImpl;

class fwRequestBuffer {
public:
    fwRequestBuffer() = default;
    explicit fwRequestBuffer(ContainerRequest* request);

    // The first value of the first item of exactly that name; none when absent or valueless.
    [[nodiscard]] std::optional<std::string> getParameter(const std::string& name) const;
    // Null when there is no item of that name.
    [[nodiscard]] const std::vector<std::string>* getParameterValues(const std::string& name) const;
    [[nodiscard]] fwRequestBufferParamNamesEnumImpl getParameterNames() const;

    [[nodiscard]] const std::vector<fwRequestBufferItem>& items() const { return gList; }
    void addItem(fwRequestBufferItem item);

private:
    const fwRequestBufferItem* find(const std::string& name) const;
    void reserve(size_t items);
    // The slot of name: its item's, or the empty slot where it would go.
    size_t slotOf(const std::string& name, uint64_t hash) const;

    struct Slot {
        uint32_t hashTag = 0;
        uint32_t itemPlusOne = 0;  // 0: empty
    };
    std::vector<fwRequestBufferItem> gList;
    std::vector<Slot> gIndex;
};

// Enumeration of the buffer's names; the buffer must outlive it.
class fwRequestBufferParamNamesEnumImpl {
public:
    explicit fwRequestBufferParamNamesEnumImpl(const std::vector<fwRequestBufferItem>& list)
        : gRequestBufferOL(&list) {}
    [[nodiscard]] bool hasMoreElements() const {
        return gNextItem < static_cast<int32_t>(gRequestBufferOL->size());
    }
    // Past the end throws std::out_of_range.
    std::string nextElement() { return gRequestBufferOL->at(gNextItem++).gName; }

private:
    const std::vector<fwRequestBufferItem>* gRequestBufferOL;
    int32_t gNextItem = 0;
};

}  // namespace qorvel::fw
