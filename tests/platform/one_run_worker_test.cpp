#include "platform/one_run_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <stdexcept>

namespace kestrin::platform {
namespace {

TEST(OneRunWorkerTest, RefusesASecondRunWhileOneIsUnderWayAndRunsAgainAfterwards) {
    OneRunWorker worker;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> runs{0};
    ASSERT_TRUE(worker.TryRun([&](std::stop_token) {
        ++runs;
        released.wait();
    }));
    EXPECT_TRUE(worker.Running());
    EXPECT_FALSE(worker.TryRun([&](std::stop_token) { runs += 100; }));
    release.set_value();
    worker.Wait();
    EXPECT_FALSE(worker.Running());
    EXPECT_EQ(runs.load(), 1);

    ASSERT_TRUE(worker.TryRun([&](std::stop_token) { ++runs; }));
    worker.Wait();
    EXPECT_EQ(runs.load(), 2);
}

TEST(OneRunWorkerTest, StopReachesTheRunningJobAndRefusesLaterRuns) {
    OneRunWorker worker;
    std::atomic<bool> sawStop{false};
    std::promise<void> started;
    ASSERT_TRUE(worker.TryRun([&](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        started.set_value();
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        sawStop = stop.stop_requested();
    }));
    started.get_future().wait();
    worker.RequestStop();
    worker.Wait();
    EXPECT_TRUE(sawStop.load());
    EXPECT_FALSE(worker.TryRun([](std::stop_token) {}));
}

TEST(OneRunWorkerTest, AJobThatThrowsEndsOnlyItsOwnRun) {
    OneRunWorker worker;
    ASSERT_TRUE(worker.TryRun([](std::stop_token) { throw std::runtime_error("broken reply"); }));
    worker.Wait();
    std::atomic<bool> ran{false};
    ASSERT_TRUE(worker.TryRun([&](std::stop_token) { ran = true; }));
    worker.Wait();
    EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace kestrin::platform
