// Ordered, 0-based list of 32-bit integers. Single operations are atomic; compound ones
// (deleteValue, GetMaxValue, MakeCopy, CommaText, indexOf) take no lock across their steps.
// Slots added by setSize hold no value until setAt fills them; reading one throws
// std::logic_error.
#pragma once

#include "commons/qvThreadSafety.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::commons {

class IntList {
public:
    IntList();
    IntList(const IntList& other);
    IntList& operator=(const IntList& other);
    virtual ~IntList() = default;

    // Values separated by ", "; "" for an empty list.
    virtual std::string CommaText() const;
    // The greatest value; 0 when empty.
    virtual int32_t GetMaxValue() const;
    virtual std::unique_ptr<IntList> MakeCopy() const;
    virtual void add(int32_t value);
    virtual void clear();
    virtual int32_t count() const;
    // Indexes outside 0..count-1 throw std::out_of_range.
    virtual void Delete(int32_t index);
    virtual bool deleteValue(int32_t value);
    virtual int32_t indexOf(int32_t value) const;
    virtual int32_t item(int32_t index) const;
    // Note the order: value first.
    virtual void setAt(int32_t value, int32_t index);
    // Negative throws std::out_of_range.
    virtual void setSize(int32_t size);
    // The slots, copied under one lock (an unset slot is none).
    std::vector<std::optional<int32_t>> asArrayList() const;

private:
    std::optional<int32_t> slot(int32_t index) const;
    void checkIndex(int32_t index) const QV_REQUIRES(gLock);

    mutable qvMutex gLock;
    std::vector<std::optional<int32_t>> gHolderOL QV_GUARDED_BY(gLock);
};

}  // namespace qorvel::commons
