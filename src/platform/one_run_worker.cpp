#include "platform/one_run_worker.h"

#include <iostream>

namespace kestrin::platform {

OneRunWorker::~OneRunWorker() {
    RequestStop();
    if (thread_.joinable()) thread_.join();
}

bool OneRunWorker::TryRun(std::function<void(std::stop_token)> work) {
    std::lock_guard lock(mutex_);
    if (running_ || stopped_) return false;
    // The previous run has signalled its end; only its return is left.
    if (thread_.joinable()) thread_.join();
    running_ = true;
    thread_ = std::jthread([this, work = std::move(work)](std::stop_token stop) {
        try {
            work(stop);
        } catch (const std::exception& error) {
            std::cerr << "kestrin: a background job failed: " << error.what() << '\n';
        } catch (...) {
            std::cerr << "kestrin: a background job failed\n";
        }
        std::lock_guard done(mutex_);
        running_ = false;
        idle_.notify_all();
    });
    return true;
}

bool OneRunWorker::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void OneRunWorker::Wait() const {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !running_; });
}

void OneRunWorker::RequestStop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    thread_.request_stop();
}

}  // namespace kestrin::platform
