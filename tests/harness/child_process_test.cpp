// What a test starts ends with it: the child and what the child started in
// turn, when the runner goes away and when the test process exits; the child
// when the test process is killed.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kestrin::testing {
namespace {

using namespace std::chrono_literals;

// A shell that starts a sleeper in the background, prints its own pid and the
// sleeper's, and sleeps too.
constexpr const char* kFamily = "sleep 300 & echo $$ $!; sleep 300";

// No such process, or one that has ended and waits for its parent to reap it.
bool Gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool AllGone(const std::vector<pid_t>& pids, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool gone = true;
        for (const pid_t pid : pids) gone = gone && Gone(pid);
        if (gone) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// Starts the family and returns the shell's and the sleeper's pids.
std::vector<pid_t> StartFamily(ChildProcess& child) {
    if (!child.Start("/bin/sh", {"-c", kFamily})) return {};
    if (!child.WaitForOutput([](const std::string& out) { return out.find('\n') != std::string::npos; }, 10s)) return {};
    std::istringstream in(child.Out());
    pid_t shell = 0, sleeper = 0;
    in >> shell >> sleeper;
    return {shell, sleeper};
}

std::vector<pid_t> ReadPids(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<pid_t> pids;
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
}

TEST(ChildProcess, TheChildAndWhatItStartedEndWithTheRunner) {
    std::vector<pid_t> family;
    {
        ChildProcess child;
        family = StartFamily(child);
        ASSERT_EQ(family.size(), 2u) << child.Out() << child.Err();
        EXPECT_EQ(family[0], child.Pid());
        EXPECT_FALSE(Gone(family[0]));
        EXPECT_FALSE(Gone(family[1]));
    }
    EXPECT_TRUE(AllGone(family));
}

TEST(ChildProcess, AWaitThatRunsOutEndsTheWholeFamily) {
    ChildProcess child;
    const std::vector<pid_t> family = StartFamily(child);
    ASSERT_EQ(family.size(), 2u) << child.Out() << child.Err();
    EXPECT_FALSE(child.Wait(100ms));
    EXPECT_EQ(child.TermSignal(), SIGKILL);
    EXPECT_TRUE(AllGone(family));
}

// The test process exits with the runner still alive (no destructor runs):
// the family is killed on the way out, and only its own: the children of
// the process it was forked from run on.
TEST(ChildProcessDeathTest, TheFamilyEndsWhenTheTestProcessExits) {
    TempDir dir;
    const std::filesystem::path file = dir / "pids";
    ChildProcess ours;
    const std::vector<pid_t> ourFamily = StartFamily(ours);
    ASSERT_EQ(ourFamily.size(), 2u) << ours.Out() << ours.Err();
    EXPECT_EXIT(
            {
                auto* child = new ChildProcess();
                std::ofstream out(file);
                for (const pid_t pid : StartFamily(*child)) out << pid << "\n";
                out.close();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    const std::vector<pid_t> family = ReadPids(file);
    ASSERT_EQ(family.size(), 2u);
    EXPECT_TRUE(AllGone(family));
    EXPECT_FALSE(Gone(ourFamily[0]));
    EXPECT_FALSE(Gone(ourFamily[1]));
}

// Killed from outside, the test process runs nothing more: the child still
// gets its signal.
TEST(ChildProcessDeathTest, TheChildEndsWhenTheTestProcessIsKilled) {
    TempDir dir;
    const std::filesystem::path file = dir / "pids";
    EXPECT_EXIT(
            {
                auto* child = new ChildProcess();
                std::ofstream out(file);
                for (const pid_t pid : StartFamily(*child)) out << pid << "\n";
                out.close();
                raise(SIGKILL);
            },
            ::testing::KilledBySignal(SIGKILL), "");
    const std::vector<pid_t> family = ReadPids(file);
    ASSERT_EQ(family.size(), 2u);
    EXPECT_TRUE(AllGone({family[0]}));
    killpg(family[0], SIGKILL);  // the sleeper has no one to end it
}

}  // namespace
}  // namespace kestrin::testing
