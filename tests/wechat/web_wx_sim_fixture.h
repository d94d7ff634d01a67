#pragma once
// WebWxClient against a private kestrin-sim that confirms a login only when
// asked, over a data directory of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/clock.h"
#include "platform/config.h"
#include "platform/secret_seal.h"
#include "support/sim_client.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "wechat/web_wx_client.h"

namespace kestrin::wechat {

class WebWxSimTest : public kestrin::testing::SimTest {
protected:
    WebWxSimTest() : SimTest({"--auto-login", "0", "--long-poll", "0.3"}) {}

    void SetUp() override {
        SimTest::SetUp();
        if (HasFatalFailure()) return;
        config = kestrin::testing::SimConfig(sim);
        engine = kestrin::testing::SimEngine(config);
        client = NewClient();
    }

    std::unique_ptr<WebWxClient> NewClient() {
        return std::make_unique<WebWxClient>(*engine, WebWxEndpoints::FromConfig(config), seal, dataDir.Path(), clock);
    }

    void LogIn() {
        ASSERT_FALSE(client->GetLoginQrCode().value.empty());
        LoginState state = LoginState::Waiting;
        for (int i = 0; i < 40 && state != LoginState::Confirmed; ++i) state = client->PollLogin().value.state;
        ASSERT_EQ(state, LoginState::Confirmed);
        ASSERT_TRUE(client->FetchTickets());
        ASSERT_TRUE(client->InitSession());
    }

    // The journal's entries from `since` on whose target holds `pathPart`.
    std::vector<nlohmann::json> Journal(const std::string& pathPart, std::size_t since = 0) const {
        return sim.Requests(pathPart, since);
    }

    kestrin::testing::TempDir dataDir;
    platform::Config config = platform::Config::Defaults();
    std::unique_ptr<net::HttpEngine> engine;
    platform::SecretSeal seal{dataDir.Path() / "seal.key"};
    SystemClock clock;
    std::unique_ptr<WebWxClient> client;
};

}  // namespace kestrin::wechat
