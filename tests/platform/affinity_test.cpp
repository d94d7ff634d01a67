/*
 * Checks that the process can be confined to fewer processors and given them back, through
 * RestrictToFirstProcessor and through textual processor lists. Masks are changed only in forked
 * children, which report by exit code, so the test binary itself stays unrestricted.
 */
#include "platform/affinity.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kestrin::platform {
namespace {

// Runs in a child process so the test binary keeps its processors.
TEST(AffinityTest, RestrictsThreadsAlreadyRunningAndThoseStartedLater) {
    if (AllowedProcessorCount() < 2) GTEST_SKIP() << "one processor: nothing to restrict";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Holds the early thread in its loop until the restriction is in place, so its count shows
        // whether a thread that already existed was reached.
        std::atomic<bool> restricted{false};
        std::atomic<int> earlyCount{0};
        std::thread early([&] {
            while (!restricted) std::this_thread::yield();
            earlyCount = AllowedProcessorCount();
        });
        bool ok = RestrictToFirstProcessor();
        restricted = true;
        early.join();
        int lateCount = 0;
        std::thread late([&] { lateCount = AllowedProcessorCount(); });
        late.join();
        // _exit ends the child without running the test framework's shutdown a second time. The
        // exit code carries the verdict to the parent, where 0 means that all the checks held.
        _exit(ok && AllowedProcessorCount() == 1 && earlyCount == 1 && lateCount == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has a meaning only after a normal exit, so this is asserted first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent kept its processors.
    EXPECT_GE(AllowedProcessorCount(), 2);
}

TEST(AffinityTest, ProcessorListsRoundTripAndMalformedOnesChangeNothing) {
    const std::string start = AllowedProcessorList();
    ASSERT_FALSE(start.empty());
    // Covers empty and non-numeric text, stray commas, a reversed and a double range, a sign, a
    // trailing blank and numbers that are too large. Each must be refused as a whole, leaving the
    // mask untouched.
    for (const char* bad : {"", "a", "0,", ",0", "0,,1", "1-0", "0-1-2", "-1", "0 ", "99999", "4096"}) {
        std::string error;
        EXPECT_FALSE(AllowProcessors(bad, &error)) << bad;
        EXPECT_NE(error.find("not a processor list"), std::string::npos) << bad;
    }
    EXPECT_EQ(AllowedProcessorList(), start);
    if (AllowedProcessorCount() < 2) GTEST_SKIP() << "one processor: no narrower mask to set";
    // In a child: the narrowed mask is this thread's, and the list written
    // at start gives back every processor.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Takes the first number of the list: "0-7" gives "0" and "3,5" gives "3".
        const std::string first = start.substr(0, start.find_first_of(",-"));
        bool narrowed = AllowProcessors(first) && AllowedProcessorList() == first && AllowedProcessorCount() == 1;
        bool restored = AllowProcessors(start) && AllowedProcessorList() == start;
        _exit(narrowed && restored ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kestrin::platform
