#pragma once
// An App with no simulator behind it, for the features that make no request.
#include <memory>

#include <gtest/gtest.h>

#include "app/app.h"
#include "data/clock.h"
#include "support/recording_user_interface.h"
#include "support/temp_dir.h"

namespace kestrin::posting::testing {

class OfflineAppTest : public ::testing::Test {
protected:
    OfflineAppTest() {
        app::AppOptions options;
        options.dataDir = dir_.Path() / "data";
        options.keyFile = dir_.Path() / "seal.key";
        options.startSession = false;
        app_ = std::make_unique<app::App>(options, clock_, ui_);
        app_->Start();
    }
    app::App& App() { return *app_; }
    state::WindowState& State() { return app_->State(); }
    void Click(const std::string& control) { ASSERT_TRUE(app_->Actions().Run(control)) << control; }

    kestrin::testing::TempDir dir_;
    ManualClock clock_ = ManualClock::AtUnixMilliseconds(1543640709000);
    kestrin::testing::RecordingUserInterface ui_;
    std::unique_ptr<app::App> app_;
};

}  // namespace kestrin::posting::testing
