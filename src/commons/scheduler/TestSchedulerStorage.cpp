/*
 * Keeps last-run times as text in two maps: gProp mirrors the file once it has been read, and
 * gPending holds times set before that. Both accessors go through loadPropertiesIfRequired first,
 * which on a successful read merges gPending into gProp and saves. From then on gProp answers the
 * lookups and the file is only written. A set changes the map before it writes, so a time whose
 * save failed is still returned by later lookups of the same object.
 */
#include "commons/scheduler/TestSchedulerStorage.h"

#include "commons/qorvelComn_Diagnostics.h"

#include <charconv>
#include <filesystem>
#include <iostream>

namespace qorvel::scheduler {

namespace qc = commons::qorvelComn;
using commons::PropertiesCodec;

namespace {

std::string keyOf(const std::string& taskName, const std::string& timeName) {
    return taskName + "-" + timeName;
}

// A signed decimal 64-bit count (an optional sign, then digits only).
std::optional<int64_t> parseMillis(const std::string& text) {
    std::string_view digits(text);
    // from_chars accepts a minus sign but no plus, so the plus is stripped here: "+5" gives 5.
    // Without the second test "+-5" would pass as -5.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-')
            return std::nullopt;
    }
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Turns away empty text, trailing characters such as "12x", and values that overflow 64 bits.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

}  // namespace

TestSchedulerStorage::TestSchedulerStorage(std::string path,
                                           std::shared_ptr<commons::qvClock> clock)
    : gPath(std::move(path)), gClock(std::move(clock)) {}

PropertiesCodec::Entries TestSchedulerStorage::loadPropertiesFromFile(const std::string& path) {
    return PropertiesCodec::loadRegularFile(path, kMaxFileBytes);
}

void TestSchedulerStorage::savePropertiesToFile(const Entries& entries, const std::string& path,
                                                int64_t nowMs) {
    PropertiesCodec::saveFile(path, entries, std::nullopt, nowMs);
}

PropertiesCodec::Entries TestSchedulerStorage::readFile(const std::string& path) {
    return loadPropertiesFromFile(path);
}

void TestSchedulerStorage::loadPropertiesIfRequired() {
    if (gProp)
        return;
    // Only I/O errors are handled here. A PropertiesFormatError passes through with gProp still
    // empty, so the next call reads the file again.
    try {
        gProp = readFile(gPath);
    } catch (const commons::FileIOError& e) {
        std::error_code ec;
        // Both tests must hold before an empty map may stand for the file. symlink_status does not
        // follow links, so a link whose target is absent counts as existing and is not treated as
        // a missing file.
        const bool missing = dynamic_cast<const commons::FileNotFoundError*>(&e) &&
                             std::filesystem::symlink_status(gPath, ec).type() ==
                                 std::filesystem::file_type::not_found;
        if (missing) {
            qc::printToOut("File not found, but going ahead with empty prop");
            gProp = Entries{};
        } else {
            // Saving now would erase every time the file holds: read it again next time.
            std::cerr << qc::getStackTraceAsString(e) << std::endl;
            qc::printToOut(
                "IO Exception, the stored times are kept and read again at the next "
                "call");
            return;
        }
    }
    // Pending times were set after the file's entries were written, so they are put over them.
    // Clearing before the save loses nothing: the times are in gProp by then.
    if (!gPending.empty()) {
        for (auto& [key, value] : gPending)
            PropertiesCodec::put(*gProp, key, value);
        gPending.clear();
        save();
    }
}

// Needs gProp to hold a map. After a failed write the next set writes the whole map again,
// including the times that did not reach the file.
void TestSchedulerStorage::save() {
    try {
        savePropertiesToFile(*gProp, gPath, gClock->currentTimeMillis());
    } catch (const commons::FileIOError& e) {
        std::cerr << qc::getStackTraceAsString(e) << std::endl;
        qc::printToOut("Unable to save file: times will not be persistent");
    }
}

Date TestSchedulerStorage::getPersistentLastRunTime(const std::string& taskName,
                                                    const std::string& timeName) {
    loadPropertiesIfRequired();
    const std::string key = keyOf(taskName, timeName);
    // gPending comes first because it holds the newer time; it has entries only while the file has
    // not been read.
    std::optional<std::string> value = PropertiesCodec::get(gPending, key);
    if (!value && gProp)
        value = PropertiesCodec::get(*gProp, key);
    if (value) {
        if (auto ms = parseMillis(*value))
            return Date(*ms);
    }
    // The fallback is not stored, so repeated lookups of an unknown pair return a later time on
    // each call as the clock moves, until a set records one.
    return Date(gClock->currentTimeMillis());
}

void TestSchedulerStorage::setPersistentLastRunTime(const std::string& taskName,
                                                    const std::string& timeName,
                                                    const Date& lastRun) {
    const std::string key = keyOf(taskName, timeName);
    const std::string value = std::to_string(lastRun.getTime());
    try {
        loadPropertiesIfRequired();
    } catch (const commons::PropertiesFormatError& e) {
        // Reported as a failed save, not passed on: the completion of a run has no caller to
        // handle it. The time is saved once the file reads again.
        PropertiesCodec::put(gPending, key, value);
        std::cerr << qc::getStackTraceAsString(e) << std::endl;
        qc::printToOut("Unable to save file: times will not be persistent");
        return;
    }
    // Still empty after the load means an I/O error, reported there. Saving now would replace a
    // file whose contents are unknown.
    if (!gProp) {
        PropertiesCodec::put(gPending, key, value);
        qc::printToOut("Unable to save file: times will not be persistent");
        return;
    }
    PropertiesCodec::put(*gProp, key, value);
    save();
}

}  // namespace qorvel::scheduler
