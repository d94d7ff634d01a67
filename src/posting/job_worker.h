#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace kestrin::posting {

// One background thread that runs a feature's network work one job at a
// time, so the window thread never waits on the network. A job posted while
// another runs waits for it; a newer post replaces a job still waiting, since
// only the latest click matters. Destruction aborts the running job through
// its stop token and joins.
class JobWorker {
public:
    using Job = std::function<void(std::stop_token)>;

    JobWorker();
    ~JobWorker();
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    void Post(Job job);
    // Blocks until no job runs or waits; for the command line and tests.
    void WaitIdle();

private:
    void Loop(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::optional<Job> pending_;
    bool running_ = false;
    std::jthread thread_;  // last: starts after the fields above exist
};

}  // namespace kestrin::posting
