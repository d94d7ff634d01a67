#pragma once
// kestrinctl as a child process whose JSON lines are read while it runs.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace kestrin::bot::testing {

class CliProcess {
public:
    // Starts KESTRINCTL_BINARY with args and extra environment; false when it could not.
    bool Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment);
    // Waits until a stdout line satisfies `match`; false at the time limit or when the process ended first.
    bool WaitForLine(const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds limit);
    void Signal(int signal) const { child_.Signal(signal); }
    // The exit code, or nullopt when it did not end within the limit (it is then killed).
    std::optional<int> Wait(std::chrono::milliseconds limit);

    std::vector<nlohmann::json> Lines() const;
    std::string Stderr() const { return child_.Err(); }

private:
    kestrin::testing::ChildProcess child_;
};

}  // namespace kestrin::bot::testing
