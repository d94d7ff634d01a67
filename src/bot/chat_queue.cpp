#include "bot/chat_queue.h"

#include <exception>

#include "platform/affinity.h"

namespace kestrin::bot {

ChatQueue::ChatQueue(std::size_t workers, FailureLog failures) : failures_(std::move(failures)) {
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this](std::stop_token stop) { Work(stop); });
}

ChatQueue::~ChatQueue() {
    Cancel();
    for (auto& worker : workers_) worker.request_stop();
    workers_.clear();
}

void ChatQueue::Post(const std::string& chat, Task task) {
    {
        std::lock_guard lock(mutex_);
        auto& queue = pending_[chat];
        // A chat already ready or running picks the task up when its turn comes.
        if (queue.empty()) ready_.push_back(chat);
        queue.push_back(std::move(task));
        ++queued_;
        if (!idleWorkers_.empty()) {
            Idle* worker = idleWorkers_.back();
            idleWorkers_.pop_back();
            worker->woken = true;
            worker->wake.notify_one();
        }
    }
}

void ChatQueue::Work(std::stop_token workerStop) {
    // A posted task waits for the monitor to go back to reading rather than
    // taking the processor from it the moment it is woken.
    platform::RunAsBackgroundWork();
    Idle self;
    std::unique_lock lock(mutex_);
    while (true) {
        while (ready_.empty()) {
            self.woken = false;
            idleWorkers_.push_back(&self);
            self.wake.wait(lock, workerStop, [&self] { return self.woken; });
            if (!self.woken) {
                // Stopped: leave the idle list before the frame goes away.
                std::erase(idleWorkers_, &self);
                return;
            }
        }
        const std::string chat = std::move(ready_.front());
        ready_.pop_front();
        auto& queue = pending_[chat];
        Task task = std::move(queue.front());
        ++running_;
        const std::stop_token stop = cancel_.get_token();
        lock.unlock();
        RunTask(task, stop);
        task = nullptr;
        lock.lock();
        if (stop.stop_requested() && failures_) {
            // Cut off by a Cancel, which waits for this worker: its reason still stands.
            const std::string line = "回复被中断（" + chat + "）：" + cancelReason_;
            lock.unlock();
            failures_(line);
            lock.lock();
        }
        --running_;
        --queued_;
        auto it = pending_.find(chat);
        if (it != pending_.end()) {
            it->second.pop_front();
            if (it->second.empty())
                pending_.erase(it);
            else
                ready_.push_back(chat);
        }
        idle_.notify_all();
    }
}

void ChatQueue::RunTask(Task& task, std::stop_token stop) const {
    // An exception leaving a worker would end the whole program.
    std::string failure;
    try {
        task(std::move(stop));
        return;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown exception";
    }
    if (failures_) failures_("消息处理失败：" + failure);
}

void ChatQueue::Cancel(const std::string& why) {
    std::unique_lock lock(mutex_);
    cancelReason_ = why;
    cancel_.request_stop();
    // Keep only the running task at the front of each chat's queue.
    std::size_t dropped = 0;
    std::vector<std::string> lines;
    const auto droppedOf = [&](const std::string& chat, std::size_t count) {
        dropped += count;
        for (std::size_t i = 0; i < count; ++i) lines.push_back("未回复的消息已放弃（" + chat + "）：" + why);
    };
    for (auto it = ready_.begin(); it != ready_.end();) {
        auto found = pending_.find(*it);
        droppedOf(*it, found->second.size());
        pending_.erase(found);
        it = ready_.erase(it);
    }
    for (auto& [chat, queue] : pending_) {
        droppedOf(chat, queue.size() - 1);
        queue.erase(queue.begin() + 1, queue.end());
    }
    queued_ -= dropped;
    if (failures_ && !lines.empty()) {
        // The running tasks may log too: not under the lock.
        lock.unlock();
        for (const std::string& line : lines) failures_(line);
        lock.lock();
    }
    idle_.wait(lock, [this] { return running_ == 0; });
    cancel_ = std::stop_source();
    cancelReason_.clear();
}

void ChatQueue::Drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queued_ == 0; });
}

}  // namespace kestrin::bot
