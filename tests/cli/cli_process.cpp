#include "cli_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrin::bot::testing {

CliProcess::~CliProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
}

bool CliProcess::Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(err, O_CLOEXEC) != 0) return false;
    std::vector<std::string> argv{KESTRINCTL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> raw;
        for (auto& arg : argv) raw.push_back(arg.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    outReader_ = std::thread([this, fd = out[0]] { Read(fd, true); });
    errReader_ = std::thread([this, fd = err[0]] { Read(fd, false); });
    return true;
}

void CliProcess::Read(int fd, bool json) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        std::lock_guard lock(mutex_);
        if (!json) {
            stderr_.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            lines_.push_back(nlohmann::json::parse(pending.substr(0, end), nullptr, false));
            pending.erase(0, end + 1);
        }
        changed_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex_);
    if (json) outClosed_ = true;
    changed_.notify_all();
}

bool CliProcess::WaitForLine(const std::function<bool(const nlohmann::json&)>& match,
                             std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::size_t seen = 0;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (; seen < lines_.size(); ++seen)
            if (match(lines_[seen])) return true;
        if (outClosed_) return false;
        if (changed_.wait_until(lock, until) == std::cv_status::timeout) return false;
    }
}

void CliProcess::Signal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);
}

std::optional<int> CliProcess::Wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<nlohmann::json> CliProcess::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string CliProcess::Stderr() const {
    std::lock_guard lock(mutex_);
    return stderr_;
}

}  // namespace kestrin::bot::testing
