/*
 * Drives the list and a plain vector through the same random steps and compares them in full after
 * each one, so a fault shows up at the step that caused it. The two must start equal: the vector
 * begins empty, so the list has to be empty too, or the first step already fails. Progress goes to
 * the diagnostics, while the console gets the start line and the totals.
 */
#include "commons/inmemmasslist/LoadTestIMMLIndexedLong.h"

#include "commons/qorvelComn_Diagnostics.h"

#include <random>
#include <stdexcept>
#include <string>

namespace qorvel::inmemmasslist {

namespace qc = commons::qorvelComn;

LoadTestIMMLIndexedLong::LoadTestIMMLIndexedLong(IMMLIndexedLong& list,
                                                 shellconsole::ShellConsoleHandler& console,
                                                 int32_t operations)
    : gList(list), gShell(console), gIterToRun(operations) {}

// Stops at the first mismatch by exception; the list then keeps the changes made so far and the
// totals are not printed. Zero operations make no check.
void LoadTestIMMLIndexedLong::run(bool) {
    gShell.consoleMessage("Running load test...");
    // Seeded anew on each run, so a failing sequence can be followed only from the info lines
    // written below.
    std::mt19937_64 random(std::random_device{}());
    std::uniform_int_distribution<int64_t> valueOf(0, 99);
    int32_t adds = 0, setBegin = 0, setEnd = 0, setMid = 0;
    for (int32_t i = 0; i < gIterToRun; ++i) {
        // The lowest random bit picks add or overwrite with equal chance, so the list grows by
        // about one element in two steps and keeps crossing shard borders.
        if (random() & 1) {
            const int64_t value = valueOf(random);
            gList.add(value);
            gTrackDataHolder.push_back(value);
            ++adds;
            qc::info("Added value " + std::to_string(value));
        } else if (gList.size() == 0) {
            // Counted in none of the totals, so these can add up to less than the number of
            // operations.
            qc::info("Set on empty list ignored");
        } else {
            const int64_t value = valueOf(random);
            const int32_t size = gList.size();
            // Both ends of the distribution are inclusive, hence size - 1; the empty case above
            // keeps this range valid.
            const auto pos = std::uniform_int_distribution<int32_t>(0, size - 1)(random);
            gList.set(pos, value);
            // A fresh reference list on a list that already held elements lacks the position.
            if (static_cast<size_t>(pos) >= gTrackDataHolder.size())
                throw std::out_of_range("Index " + std::to_string(pos) +
                                        " out of bounds for length " +
                                        std::to_string(gTrackDataHolder.size()));
            gTrackDataHolder[static_cast<size_t>(pos)] = value;
            const char* where;
            // Position 0 is tested first, so an overwrite in a list of one element counts as
            // begin, not end.
            if (pos == 0) {
                where = " at posB ";
                ++setBegin;
            } else if (pos == size - 1) {
                where = " at posE ";
                ++setEnd;
            } else {
                where = " at posM ";
                ++setMid;
            }
            qc::info("Set val " + std::to_string(value) + where + std::to_string(pos));
        }
        compareLists();
    }
    gShell.consoleMessage("Finished - numop_add " + std::to_string(adds) + ", numop_setbegin " +
                          std::to_string(setBegin) + ", numop_setend " + std::to_string(setEnd) +
                          ", numop_setmid " + std::to_string(setMid));
}

// Sizes are compared first, so that the loop below reads no index missing from either side.
// Reading every element after every step makes the whole run grow with the square of the
// operations.
void LoadTestIMMLIndexedLong::compareLists() {
    const auto refSize = static_cast<int32_t>(gTrackDataHolder.size());
    if (refSize != gList.size())
        throw std::runtime_error("Sizes mismatch:" + std::to_string(gList.size()) + " vs " +
                                 std::to_string(refSize));
    for (int32_t i = 0; i < refSize; ++i) {
        const int64_t want = gTrackDataHolder[static_cast<size_t>(i)];
        const int64_t have = gList.get(i);
        if (have != want)
            throw std::runtime_error("Val mismatch at " + std::to_string(i) + ":" +
                                     std::to_string(want) + " vs " + std::to_string(have));
    }
    qc::info("Check ok, " + std::to_string(refSize) + " elements");
}

}  // namespace qorvel::inmemmasslist
