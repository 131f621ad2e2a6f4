// The pool's diagnostic dump files, appended to in the pool's dump directory (the working
// directory by default): "DBConnections", the live connections grouped by identical owner
// listings, at most once an interval; "UnreturnedConns", the owner listings of connections
// whose last owner was destroyed without freeing them. ("DBConnectionDump" is written by the
// pool itself through writeDumpFile.)
//
// Files are opened for appending with O_NOFOLLOW and mode 0600: a planted link is refused.
//
// Threads: both objects are owned by their pool and may be called from any thread; each
// serialises on its own lock, which is taken after a connection's lock and never while the
// pool's lock is held.
#pragma once

#include "commons/qvThreadSafety.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qorvel::sqllib {

class qvSQLConnection;
class qvSQLConnectionHolder;

// Appends the text to the file, creating it with mode 0600; raises std::system_error.
void writeDumpFile(const std::string& path, const std::string& text);
// The time of a dump heading: "MMMdd HHmmss" in the default locale and zone.
[[nodiscard]] std::string dumpStamp(int64_t epochMs);
inline const std::string kDumpRule(44, '*');

class qvSQLConnectionHolderDumpSortComparator {
public:
    // -1, 0 or 1 as a's count is below, equal to or above b's.
    [[nodiscard]] static int32_t compare(const std::pair<std::string, int32_t>& a,
                                         const std::pair<std::string, int32_t>& b);
};

class qvSQLConnectionDumpDistinctOwners {
public:
    explicit qvSQLConnectionDumpDistinctOwners(qvSQLConnectionHolder& parent);
    virtual ~qvSQLConnectionDumpDistinctOwners() = default;

    // Whether the interval has passed (one settings read and one clock read): the pool copies
    // its list of connections only then.
    [[nodiscard]] bool isDue(int64_t nowMs, int64_t intervalMs) const {
        return intervalMs > 0 &&
               nowMs > gLastDumpTimeMS.load(std::memory_order_acquire) + intervalMs;
    }
    virtual void dumpDistinctOwnerIdentificationForAllConnectionsIfRequired(
        const std::vector<std::shared_ptr<qvSQLConnection>>& connections, int32_t created,
        int32_t destroyedOnGive, int32_t destroyedOnReturn, int32_t destroyedOnIdle);

private:
    qvSQLConnectionHolder& gParent;
    commons::qvMutex gLock;
    // Written under gLock; read without it by isDue, which every take of a connection calls.
    std::atomic<int64_t> gLastDumpTimeMS;
};

class qvSQLConnectionLogUnreturnedConnections {
public:
    explicit qvSQLConnectionLogUnreturnedConnections(qvSQLConnectionHolder& parent);
    virtual ~qvSQLConnectionLogUnreturnedConnections() = default;

    // Counts one more unreturned connection for the listing; none is ignored.
    virtual void addToFinalizedOwnersListIfRequired(const std::optional<std::string>& listing);
    virtual void dumpOwnersWhoDontReturnIfRequired();
    // The same with the time already read by the caller; "not due" is found lock-free here.
    void dumpOwnersWhoDontReturnIfRequired(int64_t nowMs, int64_t intervalMs) {
        if (intervalMs > 0 &&
            nowMs >
                gOwnersWhoDontReturn_LastDumpTimeMS.load(std::memory_order_acquire) + intervalMs)
            dumpOwnersWhoDontReturn(nowMs, intervalMs);
    }
    // The count of a listing (0 when unseen).
    [[nodiscard]] int32_t countOf(const std::string& listing);

private:
    // The dump once due, unless another caller has just written it.
    void dumpOwnersWhoDontReturn(int64_t nowMs, int64_t intervalMs);

    qvSQLConnectionHolder& gParent;
    commons::qvMutex gLock;
    // Written under gLock; read first without it, so that a take finds "not due" lock-free.
    std::atomic<int64_t> gOwnersWhoDontReturn_LastDumpTimeMS;
    std::map<std::string, int32_t> gFinalizedOwnersMap QV_GUARDED_BY(gLock);
};

}  // namespace qorvel::sqllib
