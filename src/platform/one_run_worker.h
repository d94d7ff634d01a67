#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace kestrin::platform {

// What a request made while a run is under way does (a second click).
enum class WhileBusy {
    Refuse,       // nothing: the click is refused, the run goes on alone
    QueueLatest,  // runs after the current one; a newer request replaces one still waiting
};

// Runs one job at a time on a thread of its own, for a feature that a button
// or a timer starts, so the window never waits and never runs the same work
// twice at once. The job should watch its stop token in every wait.
class OneRunWorker {
public:
    using Job = std::function<void(std::stop_token)>;
    // Hears why a job ended with an exception.
    using FailureReport = std::function<void(const std::string& message)>;

    explicit OneRunWorker(WhileBusy rule = WhileBusy::Refuse, FailureReport failures = {});
    // Asks the running job to stop and waits for it to end.
    ~OneRunWorker();
    OneRunWorker(const OneRunWorker&) = delete;
    OneRunWorker& operator=(const OneRunWorker&) = delete;

    // Starts work, or queues it under QueueLatest; false, with nothing
    // started, when refused or after RequestStop. An exception leaving the
    // job ends that run only.
    bool TryRun(Job work);
    // A run is under way or waits.
    bool Running() const;
    // Blocks until no run is under way or waits.
    void Wait() const;
    // Asks the current run to stop and drops a waiting one; later requests run.
    void StopCurrentRun();
    // As StopCurrentRun, and refuses every later request; returns at once.
    void RequestStop();

private:
    void RunGuarded(Job& work, std::stop_token stop) const;

    const WhileBusy rule_;
    const FailureReport failures_;
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    bool running_ = false;
    bool stopped_ = false;
    std::optional<Job> waiting_;
    std::jthread thread_;
};

}  // namespace kestrin::platform
