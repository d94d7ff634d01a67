/*
 * Checks a worker that runs one job at a time away from the calling thread, and what becomes of a
 * request made while it is busy: refused, or kept as the one waiting job. Promises and waits that
 * end on a stop request hold a job at a known point, so the tests need no sleeps. Wait comes
 * before the results are judged, because the jobs write them on the worker's side.
 */
#include "platform/one_run_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrin::platform {
namespace {

TEST(OneRunWorkerTest, RefusesASecondRunWhileOneIsUnderWayAndRunsAgainAfterwards) {
    OneRunWorker worker;
    std::promise<void> release;
    // The first job blocks on this until the promise is set, so Running and the second TryRun are
    // sure to meet a busy worker.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> runs{0};
    ASSERT_TRUE(worker.TryRun([&](std::stop_token) {
        ++runs;
        released.wait();
    }));
    EXPECT_TRUE(worker.Running());
    // Had the refused job run after all, the count below would be 101 and not 1.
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
        // The predicate stays false and nobody notifies, so only the stop token can end this wait.
        // The plain condition_variable has no wait that takes a token.
        cv.wait(lock, stop, [] { return false; });
        sawStop = stop.stop_requested();
    }));
    // Waiting for the start makes sure that the stop meets a running job and not one that has yet
    // to begin.
    started.get_future().wait();
    worker.RequestStop();
    worker.Wait();
    EXPECT_TRUE(sawStop.load());
    // The worker is idle by now, so this refusal comes from the stop and not from being busy.
    EXPECT_FALSE(worker.TryRun([](std::stop_token) {}));
}

TEST(OneRunWorkerTest, AJobThatThrowsEndsOnlyItsOwnRunAndIsReported) {
    std::vector<std::string> failures;  // written on the worker, read after Wait
    // The list is declared before the worker and so outlives it, which the handler's reference
    // needs.
    OneRunWorker worker(WhileBusy::Refuse, [&](const std::string& message) { failures.push_back(message); });
    ASSERT_TRUE(worker.TryRun([](std::stop_token) { throw std::runtime_error("broken reply"); }));
    worker.Wait();
    std::atomic<bool> ran{false};
    ASSERT_TRUE(worker.TryRun([&](std::stop_token) { ran = true; }));
    worker.Wait();
    EXPECT_TRUE(ran.load());
    // One entry means that the failed run was reported once and the good run after it added
    // nothing.
    EXPECT_EQ(failures, std::vector<std::string>{"后台任务失败：broken reply"});
}

// The other second-click rule: the latest request waiting during a run goes
// next; one it replaced never runs.
TEST(OneRunWorkerTest, QueueLatestRunsTheNewestWaitingRequestAfterTheCurrentOne) {
    OneRunWorker worker(WhileBusy::QueueLatest);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<int> runs;
    auto record = [&](int n) {
        std::lock_guard lock(mutex);
        runs.push_back(n);
    };
    ASSERT_TRUE(worker.TryRun([&](std::stop_token) {
        record(1);
        released.wait();
    }));
    // Both calls return true although the first job still blocks. Request 3 takes the place of
    // request 2, which leaves 1 and 3 as the runs.
    EXPECT_TRUE(worker.TryRun([&](std::stop_token) { record(2); }));
    EXPECT_TRUE(worker.TryRun([&](std::stop_token) { record(3); }));
    release.set_value();
    worker.Wait();
    EXPECT_EQ(runs, (std::vector<int>{1, 3}));
}

TEST(OneRunWorkerTest, StopCurrentRunEndsTheRunAndDropsTheWaitingOneButLaterRequestsRun) {
    OneRunWorker worker(WhileBusy::QueueLatest);
    std::promise<void> started;
    std::atomic<int> ran{0};
    ASSERT_TRUE(worker.TryRun([&](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        started.set_value();
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
    }));
    // This request waits behind the blocked job. If it ran, it would add 10 and the check for zero
    // would fail.
    ASSERT_TRUE(worker.TryRun([&](std::stop_token) { ran += 10; }));
    started.get_future().wait();
    worker.StopCurrentRun();
    worker.Wait();
    EXPECT_EQ(ran.load(), 0);
    // A stop left over from the earlier run would add 100. The expected 1 shows that this run gets
    // a fresh token.
    ASSERT_TRUE(worker.TryRun([&](std::stop_token stop) { ran += stop.stop_requested() ? 100 : 1; }));
    worker.Wait();
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace kestrin::platform
