#pragma once
// The bot's features against a private kestrin-sim (one per suite, reset
// before each test), with a fresh data directory and HTTP engine per test.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bot/platform_clients.h"
#include "data/clock.h"
#include "jinbao/jinbao_web.h"
#include "net/http_engine.h"
#include "platform/config.h"
#include "state/tokens.h"
#include "support/recording_user_interface.h"
#include "state/window_state.h"
#include "support/plain_routers.h"
#include "support/sim_client.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace kestrin::bot::testing {

inline constexpr const char* kSimToken = "botservicestoken0001";
inline constexpr const char* kSimPidPrefix = "8526789";

class BotSimTest : public kestrin::testing::SimSuiteTest {
protected:
    void SetUp() override {
        SimSuiteTest::SetUp();
        if (HasFatalFailure()) return;
        Configure({{"openPlatform", {{"accessTokens", {kSimToken}}}}});
        config_ = kestrin::testing::SimConfig(*sim_);
        engine_ = kestrin::testing::SimEngine(config_);
        tokens_.Set({kSimToken, "", ""});
        routers_ = std::make_unique<kestrin::testing::PlainRouters>(*engine_, config_, tokens_, clock_);
        clients_ = std::make_unique<PlatformClients>(*engine_, *routers_, config_.Get("JinbaoWebHost"), Source());
        window_.pidCombo.SetItems({{"群推广位1", 60000001}, {"群推广位2", 60000002}});
        window_.pidCombo.Select(0);
    }

    // These suites test the web site's requests; an open-platform suite overrides this.
    virtual jinbao::JinbaoSource Source() const { return jinbao::JinbaoSource::Web; }

    void LogInToJinbao() const {
        const jinbao::JinbaoWebClient site(*engine_, config_.Get("JinbaoWebHost"));
        ASSERT_TRUE(jinbao::PasswordLogin(site, "13800138000", "kestrin123"));
    }

    ProblemLog Log() {
        return [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            problems_.push_back(line);
        };
    }
    std::vector<std::string> Problems() {
        std::lock_guard lock(logMutex_);
        return problems_;
    }

    kestrin::testing::TempDir dataDir_;
    platform::Config config_ = platform::Config::Defaults();
    std::unique_ptr<net::HttpEngine> engine_;
    SystemClock clock_;
    state::TokenStore tokens_;
    state::WindowState window_;
    kestrin::testing::RecordingUserInterface ui_;
    std::unique_ptr<kestrin::testing::PlainRouters> routers_;
    std::unique_ptr<PlatformClients> clients_;
    std::mutex logMutex_;
    std::vector<std::string> problems_;
};

}  // namespace kestrin::bot::testing
