#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace kestrin::testing {

namespace {

// The process groups of the children whose objects still exist, each with
// the process that started it: whatever is left in them is killed when that
// process exits without their destructors (a forked copy of it kills none).
std::mutex& GroupsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<pid_t, pid_t>& Groups() {
    static std::map<pid_t, pid_t> groups;
    return groups;
}

void KillGroupsAtExit() {
    std::lock_guard lock(GroupsMutex());
    for (const auto& [group, owner] : Groups())
        if (owner == getpid()) killpg(group, SIGKILL);
}

void AddGroup(pid_t group) {
    // Registered after the map exists, so the handler runs before it is gone.
    static const bool registered = (Groups(), std::atexit(KillGroupsAtExit) == 0 && at_quick_exit(KillGroupsAtExit) == 0);
    (void)registered;
    std::lock_guard lock(GroupsMutex());
    Groups()[group] = getpid();
}

void KillGroup(pid_t group) {
    killpg(group, SIGKILL);
    std::lock_guard lock(GroupsMutex());
    Groups().erase(group);
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        // The group too: what the child started must not outlive the test.
        KillGroup(pid_);
        if (!reaped_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            Reap(status);
        }
    }
    JoinThreads();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args, const Options& options) {
    if (pid_ > 0) {
        error_ = "already started";
        return false;
    }
    // Everything the child needs is built before fork: it may only make
    // async-signal-safe calls, as other threads of the test run on.
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    if (options.inheritEnvironment)
        for (char** entry = environ; *entry; ++entry) envp.push_back(*entry);
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        for (int fd : {in[0], in[1]}) close(fd);
        return false;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);   // the test ended before prctl
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close_range(3, ~0U, 0);   // nothing else of the test's: no pipe it waits on stays open
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid_ < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        for (int fd : {in[1], out[0], err[0]}) close(fd);
        return false;
    }
    // Both sides set the group, so it is in place whichever runs first.
    setpgid(pid_, pid_);
    AddGroup(pid_);
    feeder_ = std::thread([this, fd = in[1], input = options.input]() mutable { FeedInput(fd, std::move(input)); });
    reader_ = std::thread([this, outFd = out[0], errFd = err[0]] { ReadOutput(outFd, errFd); });
    return true;
}

void ChildProcess::FeedInput(int fd, std::string input) {
    // A child that exits without reading its input must not end the test.
    signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (done < input.size()) {
        const ssize_t wrote = write(fd, input.data() + done, input.size() - done);
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
    close(fd);
}

// Reads both pipes until they close, or until the child has ended and they
// stay quiet: a grandchild holding them open must not hold the test.
void ChildProcess::ReadOutput(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        const int ready = poll(fds, 2, 50);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            if (reaped_) break;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            std::lock_guard lock(mutex_);
            if (got > 0) {
                (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                if (i == 0) outClosed_ = true;
            }
            changed_.notify_all();
        }
    }
    std::lock_guard lock(mutex_);
    for (const pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    outClosed_ = true;
    changed_.notify_all();
}

bool ChildProcess::WaitForOutput(const std::function<bool(const std::string&)>& done,
                                 std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done(out_)) return true;
        if (outClosed_) return false;
        if (changed_.wait_until(lock, until) == std::cv_status::timeout) return done(out_);
    }
}

void ChildProcess::Signal(int signal) const {
    if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

void ChildProcess::Reap(int status) {
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    termSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    reaped_ = true;
}

bool ChildProcess::Ended() {
    if (pid_ <= 0 || reaped_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    Reap(status);
    JoinThreads();
    return true;
}

bool ChildProcess::Wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!Ended()) {
        if (std::chrono::steady_clock::now() > until) {
            killpg(pid_, SIGKILL);
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            Reap(status);
            JoinThreads();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void ChildProcess::JoinThreads() {
    if (feeder_.joinable()) feeder_.join();
    if (reader_.joinable()) reader_.join();
}

std::string ChildProcess::Out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string ChildProcess::Err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment, const std::string& input) {
    ChildProcess child;
    ChildProcess::Options options;
    options.environment = environment;
    options.input = input;
    ProgramResult result;
    if (!child.Start(program, args, options)) return result;
    child.Wait();
    result.exitCode = child.ExitCode();
    result.out = child.Out();
    result.err = child.Err();
    return result;
}

}  // namespace kestrin::testing
