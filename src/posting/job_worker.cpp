#include "posting/job_worker.h"

#include <utility>

namespace kestrin::posting {

JobWorker::JobWorker() : thread_([this](std::stop_token stop) { Loop(stop); }) {}

JobWorker::~JobWorker() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void JobWorker::Post(Job job) {
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(job);
    }
    wake_.notify_one();
}

void JobWorker::WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !running_ && !pending_; });
}

void JobWorker::Loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        if (!wake_.wait(lock, stop, [this] { return pending_.has_value(); })) break;
        Job job = std::move(*pending_);
        pending_.reset();
        running_ = true;
        lock.unlock();
        job(stop);
        lock.lock();
        running_ = false;
        if (!pending_) idle_.notify_all();
    }
    running_ = false;
    pending_.reset();
    idle_.notify_all();
}

}  // namespace kestrin::posting
