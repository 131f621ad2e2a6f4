// Load test of the sharded list: random additions and overwrites, each followed by a check of
// the whole list against a plain reference list. Runs on the console's reader thread; the list
// and the console are the caller's and must outlive the run.
#pragma once

#include "commons/inmemmasslist/IMMLIndexedLong.h"
#include "commons/shellconsole/ShellConsoleHandler.h"

#include <cstdint>
#include <vector>

namespace qorvel::inmemmasslist {

class LoadTestIMMLIndexedLong {
public:
    LoadTestIMMLIndexedLong(IMMLIndexedLong& list, shellconsole::ShellConsoleHandler& console,
                            int32_t operations);

    // A failed check throws std::runtime_error ("Sizes mismatch:..." / "Val mismatch at ...").
    void run(bool flag);

private:
    void compareLists();

    std::vector<int64_t> gTrackDataHolder;
    IMMLIndexedLong& gList;
    shellconsole::ShellConsoleHandler& gShell;
    const int32_t gIterToRun;
};

}  // namespace qorvel::inmemmasslist
