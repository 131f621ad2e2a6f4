// The settings of a running throw-away PostgreSQL server, for the benchmarks that talk to one:
// NV_PG_ENV names the env file that tests/commons/sqllib/pg_server.sh writes. Empty without it.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

inline std::map<std::string, std::string> pgEnv() {
    std::map<std::string, std::string> v;
    const char* path = std::getenv("NV_PG_ENV");
    if (!path)
        return v;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (size_t eq = line.find('='); eq != std::string::npos)
            v[line.substr(0, eq)] = line.substr(eq + 1);
    return v;
}
