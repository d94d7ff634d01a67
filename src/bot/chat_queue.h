#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kestrin::bot {

// Work keyed by chat: a few workers run it, never two tasks of one chat at
// once and each chat's tasks in the order posted, so one slow reply holds up
// only its own chat and never the caller that posts. A task that throws ends
// only itself; failures hears why.
class ChatQueue {
public:
    using Task = std::function<void(std::stop_token)>;
    using FailureLog = std::function<void(const std::string& message)>;

    explicit ChatQueue(std::size_t workers = 4, FailureLog failures = {});
    ~ChatQueue();  // cancels and joins
    ChatQueue(const ChatQueue&) = delete;
    ChatQueue& operator=(const ChatQueue&) = delete;

    void Post(const std::string& chat, Task task);
    // Drops what has not started, asks the running tasks to stop, and returns
    // once none runs. Later posts run normally. failures hears of each task
    // dropped or cut off, with why.
    void Cancel(const std::string& why = kStoppedReason);
    static constexpr const char* kStoppedReason = "已停止运行";
    // Returns once nothing is queued or running (for tests and `bot try`).
    void Drain();

private:
    // An idle worker waits on its own signal, so a post wakes the one that
    // went idle last: with a message now and then one thread (its stack and
    // the memory it touched still warm) does the work instead of each in turn.
    struct Idle {
        std::condition_variable_any wake;
        bool woken = false;
    };
    void Work(std::stop_token workerStop);
    void RunTask(Task& task, std::stop_token stop) const;

    std::mutex mutex_;
    std::vector<Idle*> idleWorkers_;  // most recently idle last
    std::condition_variable idle_;
    std::unordered_map<std::string, std::deque<Task>> pending_;
    std::deque<std::string> ready_;  // chats with work and no task running
    std::size_t running_ = 0;
    std::size_t queued_ = 0;
    std::stop_source cancel_;
    std::string cancelReason_;  // while a Cancel runs
    FailureLog failures_;
    std::vector<std::jthread> workers_;
};

}  // namespace kestrin::bot
