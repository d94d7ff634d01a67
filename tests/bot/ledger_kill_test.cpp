// The ledger under kill -9: a claimer is started and killed at random moments
// over and over; after each kill the file must parse, hold every password the
// claimer reported, and have no entry cut short.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/profile_file.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kestrin::bot {
namespace {

#ifdef LEDGER_CLAIMER_BINARY

struct Killed {
    std::string output;
    bool ok = false;
};

// Starts the claimer, lets it claim for `run` once it is set up, kills it and
// gives what it printed.
Killed RunAndKill(const std::filesystem::path& ledger, int runId, std::chrono::microseconds run) {
    kestrin::testing::ChildProcess claimer;
    if (!claimer.Start(LEDGER_CLAIMER_BINARY, {ledger.string(), std::to_string(runId)})) return {};
    // Process start-up is not what is tested: the clock starts at READY.
    claimer.WaitForOutput([](const std::string& out) { return out.find("READY\n") != std::string::npos; },
                          std::chrono::minutes(2));
    std::this_thread::sleep_for(run);
    claimer.Signal(SIGKILL);
    claimer.Wait();
    Killed killed;
    killed.output = claimer.Out();
    killed.ok = claimer.TermSignal() == SIGKILL;
    return killed;
}

struct LaneResult {
    std::size_t issued = 0;
    int killsDuringClaims = 0;
};

// One ledger killed into `kills` times; every check after every kill.
LaneResult KillLane(const std::filesystem::path& ledger, int lane, int kills, unsigned seed) {
    std::mt19937 random(seed + static_cast<unsigned>(lane));
    std::uniform_int_distribution<int> runMicros(0, 60000);
    std::map<std::string, std::string> issued;  // password → order
    LaneResult result;
    for (int kill = 0; kill < kills; ++kill) {
        const int runId = lane * 1000 + kill;
        const Killed killed = RunAndKill(ledger, runId, std::chrono::microseconds(runMicros(random)));
        EXPECT_TRUE(killed.ok) << "run " << runId << ", seed " << seed;
        if (!killed.ok) return result;
        std::istringstream lines(killed.output);
        std::string lastWord;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            fields >> lastWord;
            if (lastWord == "OK") {
                std::string password, order;
                fields >> password >> order;
                issued[password] = order;
            }
            EXPECT_NE(lastWord, "NO") << line;
        }
        if (lastWord == "TRY") ++result.killsDuringClaims;

        // The file parses: every line a section, a key of the three, or blank.
        const std::string raw = kestrin::testing::ReadFileBytes(ledger);
        std::istringstream rawLines(raw);
        for (std::string line; std::getline(rawLines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const bool fine = line.empty() || (line.front() == '[' && line.back() == ']') ||
                              line.starts_with("m=") || line.starts_with("d=") || line.starts_with("c=");
            EXPECT_TRUE(fine) << "run " << runId << ": " << line;
            if (!fine) return result;
        }
        // Every entry whole, every order once, every reported password there.
        platform::ProfileFile file(ledger);
        std::set<std::string> orders;
        for (const std::string& section : file.SectionNames()) {
            EXPECT_EQ(file.KeyNames(section), (std::vector<std::string>{"m", "d", "c"})) << section;
            EXPECT_EQ(file.ReadString(section, "m"), "0.2") << section;
            EXPECT_EQ(file.ReadString(section, "c"), "未发放") << section;
            EXPECT_TRUE(orders.insert(file.ReadString(section, "d")).second) << section;
        }
        for (const auto& [password, order] : issued) {
            EXPECT_EQ(file.ReadString(password, "d"), order) << "run " << runId << ", seed " << seed;
            if (file.ReadString(password, "d") != order) return result;
        }
    }
    result.issued = issued.size();
    return result;
}

TEST(LedgerKill, EveryIssuedPasswordSurvivesAndNoEntryIsTorn) {
    kestrin::testing::TempDir dir;
    const unsigned seed = std::random_device{}();
    // Four ledgers side by side, so 220 kills take a few seconds.
    constexpr int kLanes = 4;
    constexpr int kKillsPerLane = 55;
    std::vector<LaneResult> results(kLanes);
    {
        std::vector<std::jthread> lanes;
        for (int lane = 0; lane < kLanes; ++lane)
            lanes.emplace_back([&, lane] {
                results[static_cast<std::size_t>(lane)] =
                    KillLane(dir / ("dingdan" + std::to_string(lane) + ".ini"), lane, kKillsPerLane, seed);
            });
    }
    std::size_t issued = 0;
    int killsDuringClaims = 0;
    for (const LaneResult& result : results) {
        issued += result.issued;
        killsDuringClaims += result.killsDuringClaims;
    }
    // The kills must have met the claimers at work, not only before they began
    // (a claim is always under way after READY, so most kills land in one).
    // How many claims end between kills depends on the machine's load.
    EXPECT_GT(issued, 0u);
    EXPECT_GT(killsDuringClaims, kLanes * kKillsPerLane / 2);
    std::cout << "[          ] " << issued << " passwords issued, " << killsDuringClaims << " of "
              << kLanes * kKillsPerLane << " kills during a claim, seed " << seed << "\n";
}

#endif

}  // namespace
}  // namespace kestrin::bot
