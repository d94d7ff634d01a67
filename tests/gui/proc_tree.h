#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kestrin::gui::testing {

// What /proc tells of other processes, for tests that run the real programs.
std::string ReadProcText(const std::filesystem::path& path);
// Every process below `root`, children of children included.
std::vector<pid_t> Descendants(pid_t root);
// The Cpus_allowed_list of a /proc/PID or /proc/PID/task/TID folder; empty
// when it has just ended.
std::string AllowedList(const std::filesystem::path& proc);
// The --type=... argument of a browser helper's command line.
std::string HelperType(pid_t pid);
// VmRSS in KiB; 0 when unknown.
long RssKiB(pid_t pid);

}  // namespace kestrin::gui::testing
