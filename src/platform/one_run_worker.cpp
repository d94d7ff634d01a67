/*
 * Runs jobs on a background thread, one at a time. When idle, TryRun starts a thread; while busy
 * it either refuses or keeps a single waiting job, which the same thread picks up next. mutex_
 * guards the running, waiting and stopped state, and jobs run without it held.
 */
#include "platform/one_run_worker.h"

#include <cstdio>
#include <exception>

namespace kestrin::platform {

OneRunWorker::OneRunWorker(WhileBusy rule, FailureReport failures) : rule_(rule), failures_(std::move(failures)) {}

OneRunWorker::~OneRunWorker() {
    RequestStop();
    // Joined without holding mutex_, which the worker must take before it can end.
    if (thread_.joinable()) thread_.join();
}

bool OneRunWorker::TryRun(Job work) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    if (running_) {
        if (rule_ == WhileBusy::Refuse) return false;
        // A newer job replaces the waiting one: with A running and B then C submitted, only C
        // follows.
        waiting_ = std::move(work);
        return true;
    }
    // The previous run has signalled its end; only its return is left.
    if (thread_.joinable()) thread_.join();
    running_ = true;
    // mutex_ is still held here, so even an instant job cannot read as idle before thread_ is
    // assigned.
    thread_ = std::jthread([this, work = std::move(work)](std::stop_token stop) mutable {
        for (;;) {
            RunGuarded(work, stop);
            work = nullptr;  // what the job holds goes before the worker reads as idle
            std::lock_guard done(mutex_);
            if (waiting_ && !stop.stop_requested()) {
                work = std::move(*waiting_);
                waiting_.reset();
                continue;
            }
            waiting_.reset();
            running_ = false;
            idle_.notify_all();
            return;
        }
    });
    return true;
}

// An exception leaving the thread's function would end the whole process, so the job's exceptions
// become a message here.
void OneRunWorker::RunGuarded(Job& work, std::stop_token stop) const {
    std::string failure;
    try {
        work(std::move(stop));
        return;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown exception";
    }
    const std::string message = "后台任务失败：" + failure;
    if (failures_) {
        failures_(message);
    } else {
        // Nobody to tell: the one place such a failure can still be seen.
        std::fprintf(stderr, "kestrin: %s\n", message.c_str());
    }
}

bool OneRunWorker::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void OneRunWorker::Wait() const {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !running_; });
}

void OneRunWorker::StopCurrentRun() {
    std::lock_guard lock(mutex_);
    waiting_.reset();
    if (running_) thread_.request_stop();
}

void OneRunWorker::RequestStop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    waiting_.reset();
    thread_.request_stop();
}

}  // namespace kestrin::platform
