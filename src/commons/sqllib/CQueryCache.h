// Cached query results: CQueryCache reads the whole result of one query (default target) into
// memory as text, reports when its lifetime has run out (it never reloads by itself), and is
// searched by up to four values against the first four columns or by up to four named
// conditions. CQuery is a cursor over a cache that a subclass supplies.
//
// Ownership: rows returned by lookups are the cache's own and live until the next load.
// Threads: load a cache before sharing it; afterwards any number of threads may read it, each
// with its own cursor. A load blocks in the pool while no connection can be had.
#pragma once

#include "commons/ByRefInt.h"
#include "commons/qvClock.h"
#include "commons/sqllib/qvSQLTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::sqllib {

class CQueryCache {
public:
    using OptString = std::optional<std::string>;
    using Row = std::vector<std::string>;
    static constexpr int32_t SEARCHGLOBALOPTIONS_IGNORECASE = 1;

    // Loads at once; lifetime below 0 never goes stale. The clock gives the load time.
    explicit CQueryCache(const std::string& sql, int32_t lifetimeSecs = -1,
                         std::shared_ptr<commons::qvClock> clock = commons::qvClock::system());
    // Holds rows already read, as if loaded now (a cache filled by its owner).
    CQueryCache(std::vector<std::string> columnNames, std::vector<Row> rows, int32_t lifetimeSecs,
                std::shared_ptr<commons::qvClock> clock = commons::qvClock::system());
    virtual ~CQueryCache() = default;

    // Sets the lifetime and (re)loads. A load that fails keeps no rows and load time 0.
    virtual void initialize(const std::string& sql, int32_t lifetimeSecs);
    [[nodiscard]] virtual bool haveToReload() const;
    [[nodiscard]] virtual int32_t getRecordCount() const {
        return static_cast<int32_t>(gDataHolderOL.size());
    }
    // 1-based; "" with an internal-error line when out of range.
    [[nodiscard]] virtual std::string getColumnName(int32_t column) const;
    [[nodiscard]] virtual std::string getStringOfRow(const OptString& column, int32_t row) const;

    [[nodiscard]] virtual const Row* getLookupStringRecord(const OptString& v1, const OptString& v2,
                                                           const OptString& v3,
                                                           const OptString& v4) const;
    [[nodiscard]] virtual const Row* getLookupStringRecord(const OptString& v1, const OptString& v2,
                                                           const OptString& v3, const OptString& v4,
                                                           commons::ByRefInt* index) const;
    [[nodiscard]] virtual int32_t getLookupStringCursor(const OptString& v1, const OptString& v2,
                                                        const OptString& v3,
                                                        const OptString& v4) const;
    [[nodiscard]] std::string getLookupString(const OptString& returnColumn,
                                              const OptString& v1) const;
    [[nodiscard]] std::string getLookupString(const OptString& returnColumn, const OptString& v1,
                                              const OptString& v2) const;
    [[nodiscard]] std::string getLookupString(const OptString& returnColumn, const OptString& v1,
                                              const OptString& v2, const OptString& v3) const;
    [[nodiscard]] virtual std::string getLookupString(const OptString& returnColumn,
                                                      const OptString& v1, const OptString& v2,
                                                      const OptString& v3,
                                                      const OptString& v4) const;

    struct Condition {
        OptString column;
        OptString value;
        bool caseSensitive = false;
    };
    // Raises qvSQLException "Column " + name + " not found in CQueryCache" for an unknown name.
    [[nodiscard]] virtual const Row* getLookupStringRecordAnyFields(const Condition& c1,
                                                                    const Condition& c2,
                                                                    const Condition& c3,
                                                                    const Condition& c4,
                                                                    commons::ByRefInt* index) const;
    virtual void debugDumpToStdOut() const;

    [[nodiscard]] int64_t getLoadTimeMs() const { return gLoadTimeMS; }

private:
    bool loadDataFromDatabase(const std::string& sql);
    int32_t getColumnIndexForColumnName(const OptString& name) const;
    int32_t getColumnIndexForColumnName_Strict(const OptString& name) const;
    bool doesRowMatchSearched(const Row& row, const OptString* values) const;

    std::vector<std::string> gColumnNames;
    std::vector<Row> gDataHolderOL;
    int64_t gLoadTimeMS = 0;
    int32_t gLifetimeSecs = -1;
    std::shared_ptr<commons::qvClock> gClock;
};

// A cursor over a cache. Subclasses store the cache in setInitParams; call init() from the
// subclass's constructor (a virtual call cannot reach the subclass from this constructor).
class CQuery : public qvAbsSelectQuery {
public:
    using OptString = std::optional<std::string>;
    using Condition = CQueryCache::Condition;

    void free() override {}
    std::string getColumnName(int32_t column) override { return gCache->getColumnName(column); }
    int32_t getRecordCount() override { return gCache->getRecordCount(); }
    std::string getString(const std::string& column) override;
    bool isEOF() override { return gIsEOF; }
    bool next() override;

    virtual void close() {}
    virtual void first();
    virtual bool getBoolean(const std::string& column);
    [[nodiscard]] virtual std::shared_ptr<CQueryCache> getCache() const { return gCache; }
    // SQL error "Non-float value in column " + name + " in CQuery.getFloat".
    virtual float getFloat(const std::string& column);
    // SQL error "Non-integer value in column " + name + " in CQuery.getInt".
    virtual int32_t getInt(const std::string& column);
    virtual bool initialize() { return true; }
    bool locateRecord(const OptString& v1, const OptString& v2 = std::nullopt,
                      const OptString& v3 = std::nullopt, const OptString& v4 = std::nullopt);
    bool locateRecordAnyFields(const Condition& c1, const Condition& c2 = {},
                               const Condition& c3 = {}, const Condition& c4 = {});
    [[nodiscard]] int32_t cursor() const { return gCursor; }

protected:
    CQuery() = default;
    // Runs setInitParams and stands on row 0.
    void init();
    virtual void setInitParams() = 0;

    std::shared_ptr<CQueryCache> gCache;

private:
    int32_t gCursor = -1;
    bool gIsEOF = false;
};

}  // namespace qorvel::sqllib
