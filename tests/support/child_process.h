#pragma once
// The one way the tests run another program (kestrin-sim, kestrinctl,
// kestrin): stdin fed from a string, stdout and stderr collected as they
// arrive, and the child ended with the test. The child leads a process group
// of its own, which is killed, with whatever the child started in turn, when
// the object goes away and when the test process exits; when the test is
// killed from outside, the child gets SIGTERM (PR_SET_PDEATHSIG: that is when
// the thread that started it ends, so start children from the test's thread).
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::testing {

class ChildProcess {
public:
    struct Options {
        // "NAME=VALUE" entries. They come before the inherited ones, and the
        // first of two entries of one name is the one a program reads.
        std::vector<std::string> environment;
        bool inheritEnvironment = true;   // false: `environment` only
        std::string input;                // stdin; it reaches its end after this
    };

    ChildProcess() = default;
    ~ChildProcess();   // the child's process group is killed
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False (see Error()) when the program could not be started.
    bool Start(const std::string& program, const std::vector<std::string>& args, const Options& options);
    bool Start(const std::string& program, const std::vector<std::string>& args) {
        return Start(program, args, Options{});
    }
    const std::string& Error() const { return error_; }
    pid_t Pid() const { return pid_; }

    // Waits until what stdout holds so far satisfies `done`; false at the
    // limit, or when the child closed its stdout first.
    bool WaitForOutput(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit);
    void Signal(int signal) const;
    // True once the child has ended (it is reaped then); false when it is still running.
    bool Ended();
    // Waits for the child to end; false when it did not within the limit (its group is killed then).
    bool Wait(std::chrono::milliseconds limit = std::chrono::hours(1));
    // After Wait or Ended: the exit code, -1 when the child ended on a signal or never ran.
    int ExitCode() const { return exitCode_; }
    // After Wait or Ended: the signal that ended the child, 0 when none.
    int TermSignal() const { return termSignal_; }

    std::string Out() const;
    std::string Err() const;

private:
    void Reap(int status);
    void ReadOutput(int outFd, int errFd);
    void FeedInput(int fd, std::string input);
    void JoinThreads();

    pid_t pid_ = -1;
    int exitCode_ = -1;
    int termSignal_ = 0;
    std::string error_;
    std::atomic<bool> reaped_{false};
    std::thread reader_, feeder_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_, err_;
    bool outClosed_ = false;
};

struct ProgramResult {
    int exitCode = -1;  // -1: it did not start or did not exit by itself
    std::string out, err;
};

// Runs program with args to its end: stdin `input`, environment inherited
// plus `environment` ("NAME=VALUE" each, these first).
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment = {}, const std::string& input = "");

}  // namespace kestrin::testing
