#include "bot/chat_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>
#include <thread>

#include <sched.h>

namespace kestrin::bot {
namespace {

// Messages one at a time, with the queue idle in between, are all handled by
// the worker that went idle last, not by each worker in turn.
TEST(ChatQueue, TasksOneAtATimeStayOnOneWorker) {
    ChatQueue queue(4);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // every worker waiting
    std::mutex mutex;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 20; ++i) {
        queue.Post("@chat" + std::to_string(i % 3), [&](std::stop_token) {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            // Woken workers wait for the poster's time slice instead of preempting it.
            EXPECT_EQ(sched_getscheduler(0), SCHED_BATCH);
        });
        queue.Drain();
        // Drain returns as the task ends; let its worker get back to waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(threads.size(), 1u);
}

TEST(ChatQueue, BusyWorkersStillShareTheLoadAndDestructionEndsIdleOnes) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    {
        ChatQueue queue(3);
        std::atomic<int> started{0};
        for (int i = 0; i < 3; ++i) {
            queue.Post("@chat" + std::to_string(i), [&](std::stop_token) {
                ++started;
                // Each task waits for the other two, so three workers must run at once.
                while (started < 3) std::this_thread::yield();
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            });
        }
        queue.Drain();
    }
    EXPECT_EQ(threads.size(), 3u);
}

TEST(ChatQueue, AThrowingTaskEndsOnlyItselfAndIsReported) {
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<int> ran;
    ChatQueue queue(1, [&](const std::string& message) {
        std::lock_guard lock(mutex);
        failures.push_back(message);
    });
    queue.Post("@chat", [](std::stop_token) { throw std::runtime_error("password source failed"); });
    queue.Post("@chat", [](std::stop_token) { throw 42; });
    queue.Post("@chat", [&](std::stop_token) {
        std::lock_guard lock(mutex);
        ran.push_back(3);
    });
    queue.Drain();
    EXPECT_EQ(ran, std::vector<int>{3});
    EXPECT_EQ(failures, (std::vector<std::string>{"消息处理失败：password source failed", "消息处理失败：unknown exception"}));
}

TEST(ChatQueue, ACancelTellsOfEachTaskItDropsOrCutsOffWithWhy) {
    std::mutex mutex;
    std::vector<std::string> failures;
    ChatQueue queue(1, [&](const std::string& message) {
        std::lock_guard lock(mutex);
        failures.push_back(message);
    });
    std::atomic<bool> running{false};
    std::atomic<int> ran{0};
    queue.Post("@a", [&](std::stop_token stop) {
        running = true;
        while (!stop.stop_requested()) std::this_thread::yield();
    });
    queue.Post("@a", [&](std::stop_token) { ++ran; });
    queue.Post("@b", [&](std::stop_token) { ++ran; });
    while (!running) std::this_thread::yield();
    queue.Cancel("微信已经掉线");
    EXPECT_EQ(ran, 0);
    std::lock_guard lock(mutex);
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(failures, (std::vector<std::string>{"回复被中断（@a）：微信已经掉线", "未回复的消息已放弃（@a）：微信已经掉线",
                                                  "未回复的消息已放弃（@b）：微信已经掉线"}));
}

}  // namespace
}  // namespace kestrin::bot
