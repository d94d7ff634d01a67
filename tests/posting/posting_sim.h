#pragma once
// An App over a private kestrin-sim, one simulator per suite, reset before
// each test, with the Jinbao web site as its goods source (JinbaoSource=web),
// its login at hand and journal helpers.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "data/clock.h"
#include "support/recording_user_interface.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace kestrin::posting::testing {

class PostingSimTest : public kestrin::testing::SimSuiteTest {
protected:
    void SetUp() override;
    void TearDown() override;

    app::App& App() { return *app_; }
    state::WindowState& State() { return app_->State(); }
    kestrin::testing::RecordingUserInterface& Ui() { return ui_; }
    // Logs the App's engine into the simulated Jinbao site.
    void LoginToJinbao();
    // Runs a control's action as the window does.
    void Click(const std::string& control);

    kestrin::testing::TempDir dir_;
    SystemClock clock_;
    kestrin::testing::RecordingUserInterface ui_;
    std::unique_ptr<app::App> app_;
};

// A simulated goods in the goods list's units (thousandths of a yuan).
nlohmann::json SimGoods(std::int64_t id, const std::string& name, std::int64_t price, std::int64_t coupon,
                        std::int64_t rate, std::int64_t sold, bool hot = false);

// The first column of every row of a list.
std::vector<std::string> Column(const state::ListField& list, std::size_t column);

}  // namespace kestrin::posting::testing
