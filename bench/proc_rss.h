#pragma once
#include <fstream>
#include <string>

// The process's resident set now, in KiB (VmRSS of /proc/self/status).
inline long RssKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}
