/*
 * Answers questions about other processes by reading the kernel's text files under /proc and
 * parsing out parents, status fields or arguments. Nothing is kept between calls, so an answer is
 * a snapshot that may already be old. A file that cannot be opened, as when its process has ended,
 * reads as empty text, which the parsers turn into an empty string, a zero or a skipped entry.
 */
#include "proc_tree.h"

#include <fstream>
#include <map>
#include <sstream>

namespace kestrin::gui::testing {

std::string ReadProcText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

std::string StatusValue(const std::filesystem::path& proc, const std::string& key) {
    std::istringstream status(ReadProcText(proc / "status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key + ":")) {
            // Skips the key, its colon and the padding: "VmRSS:\t  1234 kB" gives "1234 kB".
            const size_t value = line.find_first_not_of(" \t", key.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    return {};
}

}  // namespace

std::vector<pid_t> Descendants(pid_t root) {
    std::map<pid_t, pid_t> parents;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "PID (COMM) STATE PPID ...": COMM may hold spaces and parentheses.
        const std::string stat = ReadProcText(entry.path() / "stat");
        // The last parenthesis ends COMM even if the name holds one: "12 (a) b) S 7" leaves " S
        // 7", so parent 7.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent) parents[std::stoi(name)] = parent;
    }
    std::vector<pid_t> found;
    // Pids still to be searched for children; root starts here but never enters found.
    std::vector<pid_t> next = {root};
    while (!next.empty()) {
        const pid_t parent = next.back();
        next.pop_back();
        for (const auto& [pid, itsParent] : parents)
            if (itsParent == parent) {
                found.push_back(pid);
                next.push_back(pid);
            }
    }
    return found;
}

std::string AllowedList(const std::filesystem::path& proc) { return StatusValue(proc, "Cpus_allowed_list"); }

std::string HelperType(pid_t pid) {
    std::istringstream args(ReadProcText("/proc/" + std::to_string(pid) + "/cmdline"));
    for (std::string arg; std::getline(args, arg, '\0');)
        if (arg.starts_with("--type=")) return arg.substr(7);
    return {};
}

long RssKiB(pid_t pid) {
    const std::string value = StatusValue("/proc/" + std::to_string(pid), "VmRSS");
    // stol stops at the space, so "1234 kB" gives 1234.
    return value.empty() ? 0 : std::stol(value);
}

}  // namespace kestrin::gui::testing
