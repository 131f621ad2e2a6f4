// Test helper: runs the SQL runner and the exercisers as child processes and keeps their
// standard output without the stamped diagnostic lines ("[2026Dec19-...] ...").
#pragma once

#include "support/ChildRun.h"

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace norvane::testsupport {

struct ProgramRun {
    std::string out;     // standard output without diagnostic lines
    std::string rawOut;  // all of it
    std::string err;     // standard error
    int status = -1;
};

inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                             std::map<std::string, std::string> env = {},
                             const std::string& stdinText = {}) {
    env.emplace("PATH", "/usr/bin:/bin");
    env.emplace("HOME", "/tmp");
    auto r = norvane::testsupport::runChild(
        program, args, env, [&](int fd) { norvane::testsupport::writeAllTo(fd, stdinText); });
    ProgramRun run{{}, r.out, r.err, r.status};
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("[20", 0) != 0)
            run.out += line + "\n";
    return run;
}

// The SQL text as separate arguments, the way a shell splits it.
inline std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

}  // namespace norvane::testsupport
