#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kestrin::platform {

// Runs one job at a time on a thread of its own, for a feature that a button
// or a timer starts: while a run is under way, a further request is refused
// (the caller's click does nothing), so the window never waits and never
// starts the same work twice.
class OneRunWorker {
public:
    OneRunWorker() = default;
    // Asks the running job to stop and waits for it to end.
    ~OneRunWorker();
    OneRunWorker(const OneRunWorker&) = delete;
    OneRunWorker& operator=(const OneRunWorker&) = delete;

    // Starts work on the worker; false, with nothing started, while a run is
    // under way or after RequestStop. The job should watch its stop token in
    // every wait. An exception leaving the job ends that run only.
    bool TryRun(std::function<void(std::stop_token)> work);
    bool Running() const;
    // Blocks until no run is under way.
    void Wait() const;
    // Asks the current run to stop and refuses later ones; returns at once.
    void RequestStop();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    bool running_ = false;
    bool stopped_ = false;
    std::jthread thread_;
};

}  // namespace kestrin::platform
