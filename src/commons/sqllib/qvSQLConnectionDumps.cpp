/*
 * Writes two diagnostic dumps for a connection pool: its live connections grouped by identical
 * owner listing, and the listings counted for connections given back without a free. Each dumper
 * starts its timer when it is made, is asked during takes whether its interval has passed, builds
 * the whole text in memory and appends it in one call of writeDumpFile. A dumper's lock is held
 * through the writing, and dumpFilePath takes the pool's lock meanwhile, so callers must not hold
 * the pool's lock.
 */
#include "commons/sqllib/qvSQLConnectionDumps.h"
#include "commons/qvWriteAll.h"

#include "commons/qorvelComn_Dates.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/sqllib/qvSQLConnection.h"
#include "commons/sqllib/qvSQLConnectionHolder.h"
#include "commons/sqllib/qvSQLSettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace qorvel::sqllib {

using commons::qvLockGuard;
namespace qorvelComn = commons::qorvelComn;

// The mode applies only when this call creates the file; an existing one keeps its own. Errors
// carry errno and the path, which the callers print.
void writeDumpFile(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), path);
    if (!commons::writeAll(fd, text.data(), text.size())) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), path);
    }
    // A late write error, such as a full quota on a network file system, may show only at close.
    if (::close(fd) != 0)
        throw std::system_error(errno, std::generic_category(), path);
}

std::string dumpStamp(int64_t epochMs) {
    return qorvelComn::convertDateToStringWithFormat(epochMs, "MMMdd HHmmss");
}

int32_t qvSQLConnectionHolderDumpSortComparator::compare(const std::pair<std::string, int32_t>& a,
                                                         const std::pair<std::string, int32_t>& b) {
    // Compared rather than subtracted, so that no pair of counts can overflow: 2 against 5 gives
    // -1.
    return a.second < b.second ? -1 : (a.second > b.second ? 1 : 0);
}

// Starting from the present time puts the first dump a full interval after the pool is made.
qvSQLConnectionDumpDistinctOwners::qvSQLConnectionDumpDistinctOwners(qvSQLConnectionHolder& parent)
    : gParent(parent), gLastDumpTimeMS(parent.clock()->currentTimeMillis()) {}

void qvSQLConnectionDumpDistinctOwners::dumpDistinctOwnerIdentificationForAllConnectionsIfRequired(
    const std::vector<std::shared_ptr<qvSQLConnection>>& connections, int32_t created,
    int32_t destroyedOnGive, int32_t destroyedOnReturn, int32_t destroyedOnIdle) {
    int64_t interval = qvSQLSettings::getObj()->gDumpDBConnectionDistinctInfoEveryMS;
    if (interval <= 0)
        return;
    // Callers that found the dump due together queue here; the time is read after the lock is
    // taken, so the later ones see the new stamp and leave.
    qvLockGuard guard(gLock);
    int64_t now = gParent.clock()->currentTimeMillis();
    // With a last dump at 1000 and an interval of 500, 1500 is not yet due and 1501 is.
    if (now <= gLastDumpTimeMS.load() + interval)
        return;
    try {
        std::map<std::string, int32_t> counts;
        for (const auto& c : connections)
            ++counts["* Connection \n" + c->getListOfOwners()];
        // The map orders by text, so its entries are copied out to be sorted by count. The stable
        // sort keeps text order among equal counts, and the largest groups end up last.
        std::vector<std::pair<std::string, int32_t>> entries(counts.begin(), counts.end());
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return qvSQLConnectionHolderDumpSortComparator::compare(a, b) < 0;
        });
        std::string text = kDumpRule + "\n";
        text += "*** Dumping All DBConnection Distinct Information (" +
                std::to_string(connections.size()) + " conns) at " + dumpStamp(now) + "\n";
        text += "  So far total created:" + std::to_string(created) +
                ", closed on pool give err:" + std::to_string(destroyedOnGive) +
                ", closed on pool return err:" + std::to_string(destroyedOnReturn) +
                ", closed on idle noerr:" + std::to_string(destroyedOnIdle) + "\n";
        for (const auto& [key, count] : entries)
            text += "*** Entry (" + std::to_string(count) + ") nos\n" + key + "\n\n";
        writeDumpFile(gParent.dumpFilePath("DBConnections"), text);
    } catch (const std::system_error& e) {
        qorvelComn::ierr(e.what());
    } catch (const std::exception& e) {
        qorvelComn::ierr("Error dumping connection list");
        qorvelComn::printCurrentStackTrace();
    }
    // Stamped after a failed dump too, so an unwritable file is reported once an interval and not
    // on every take.
    gLastDumpTimeMS.store(now, std::memory_order_release);
}

qvSQLConnectionLogUnreturnedConnections::qvSQLConnectionLogUnreturnedConnections(
    qvSQLConnectionHolder& parent)
    : gParent(parent), gOwnersWhoDontReturn_LastDumpTimeMS(parent.clock()->currentTimeMillis()) {}

void qvSQLConnectionLogUnreturnedConnections::addToFinalizedOwnersListIfRequired(
    const std::optional<std::string>& listing) {
    if (!listing || qvSQLSettings::getObj()->gDumpDBConnectionOwnersWhoDontReturnEveryMS <= 0)
        return;
    qvLockGuard guard(gLock);
    // The text itself is the key, and a dump does not clear the map: the counts run on from one
    // dump to the next.
    ++gFinalizedOwnersMap[*listing];
}

int32_t qvSQLConnectionLogUnreturnedConnections::countOf(const std::string& listing) {
    qvLockGuard guard(gLock);
    auto it = gFinalizedOwnersMap.find(listing);
    return it == gFinalizedOwnersMap.end() ? 0 : it->second;
}

void qvSQLConnectionLogUnreturnedConnections::dumpOwnersWhoDontReturnIfRequired() {
    dumpOwnersWhoDontReturnIfRequired(
        gParent.clock()->currentTimeMillis(),
        qvSQLSettings::getObj()->gDumpDBConnectionOwnersWhoDontReturnEveryMS);
}

void qvSQLConnectionLogUnreturnedConnections::dumpOwnersWhoDontReturn(int64_t now,
                                                                      int64_t interval) {
    qvLockGuard guard(gLock);
    // Another caller may have dumped since the first look.
    if (now <= gOwnersWhoDontReturn_LastDumpTimeMS.load() + interval)
        return;
    try {
        std::string text = kDumpRule + "\n";
        text += "*** Dumping Unreturned DBConnections Distinct Information (" +
                std::to_string(gFinalizedOwnersMap.size()) + " distinct owners) at " +
                dumpStamp(now) + "\n";
        for (const auto& [listing, count] : gFinalizedOwnersMap)
            text += "*** Entry (" + std::to_string(count) + ") nos\n" + listing + "\n\n";
        writeDumpFile(gParent.dumpFilePath("UnreturnedConns"), text);
    } catch (const std::system_error& e) {
        qorvelComn::ierr(std::string("Error writing to file UnreturnedConns:") + e.what());
    } catch (const std::exception& e) {
        qorvelComn::ierr("Error dumping unreturned connection list");
        qorvelComn::printCurrentStackTrace();
    }
    gOwnersWhoDontReturn_LastDumpTimeMS.store(now, std::memory_order_release);
}

}  // namespace qorvel::sqllib
