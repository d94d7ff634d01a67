#pragma once
// The App's posting against kestrin-sim with re-login on: the simulator's
// groups and positions, an authorized platform, the account's pace out of the
// way, and every send the scheduler reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "jinbao/ac_ini.h"
#include "platform/secret_seal.h"
#include "posting/posting_events.h"
#include "support/recording_user_interface.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace kestrin::testing {

// Every send the scheduler reported, as it reported it.
class SentRecords final : public posting::PostingObserver {
public:
    void Sent(const posting::SendRecord& record) override {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
    }
    std::vector<posting::SendRecord> Records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<posting::SendRecord> Since(std::size_t from) const {
        std::lock_guard lock(mutex_);
        return {records_.begin() + static_cast<std::ptrdiff_t>(std::min(from, records_.size())), records_.end()};
    }
    std::size_t Size() const {
        std::lock_guard lock(mutex_);
        return records_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<posting::SendRecord> records_;
};

class PostingSimTest : public SimTest {
protected:
    PostingSimTest() : SimTest({"--auto-login", "0.05", "--long-poll", "0.3"}) {}

    // The simulator's contacts (every login gives new user names) and
    // positionTotal positions; the App's options over a fresh data directory
    // with ac.ini's token, WeChatRelogin=1 and no pace to speak of.
    void Prepare(const nlohmann::json& contacts, int positionTotal) {
        ASSERT_EQ(sim.Control("config", {{"contacts", contacts},
                                         {"userNamesPerLogin", true},
                                         {"openPlatform",
                                          {{"pidPrefix", "8526789"},
                                           {"positionTotal", positionTotal},
                                           {"accessTokens", {"tok"}}}}})
                          .status,
                  200);
        std::ofstream(sim.ConfigFile(), std::ios::app)
                << "WeChatRelogin=1\nWeChatSendsPerMinute=1000000\nWeChatSendBurst=1000000\n";
        options.dataDir = dir.Path() / "data";
        options.configFile = sim.ConfigFile();
        options.keyFile = dir.Path() / "seal.key";
        options.sessionTiming = {std::chrono::milliseconds(50), std::chrono::milliseconds(50),
                                 std::chrono::milliseconds(20)};
        options.postingObserver = &sent;
        std::filesystem::create_directories(*options.dataDir);
        platform::SecretSeal seal(*options.keyFile);
        ASSERT_TRUE(jinbao::WriteAcIni(*options.dataDir / "ac.ini", seal, "tok", "refresh", "1765700000"));
    }

    TempDir dir;
    app::AppOptions options;
    SentRecords sent;
    SystemClock clock;
    RecordingUserInterface ui;
};

}  // namespace kestrin::testing
