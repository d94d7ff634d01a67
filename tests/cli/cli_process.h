#pragma once
// kestrinctl as a child process whose JSON lines are read while it runs.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrin::bot::testing {

class CliProcess {
public:
    CliProcess() = default;
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // Starts KESTRINCTL_BINARY with args and extra environment; false when it could not.
    bool Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment);
    // Waits until a stdout line satisfies `match`; false at the time limit or when the process ended first.
    bool WaitForLine(const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds limit);
    void Signal(int signal) const;
    // The exit code, or nullopt when it did not end within the limit (it is then killed).
    std::optional<int> Wait(std::chrono::milliseconds limit);

    std::vector<nlohmann::json> Lines() const;
    std::string Stderr() const;

private:
    void Read(int fd, bool json);

    pid_t pid_ = -1;
    std::thread outReader_, errReader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<nlohmann::json> lines_;
    std::string stderr_;
    bool outClosed_ = false;
};

}  // namespace kestrin::bot::testing
