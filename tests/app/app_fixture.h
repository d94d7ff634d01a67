#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/app.h"
#include "data/clock.h"
#include "support/recording_user_interface.h"
#include "support/sim_client.h"
#include "support/sim_fixture.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kestrin::app::testing {

// One data directory, and a fresh App over it for each "start".
class AppRig {
public:
    AppRig() : clock_(ManualClock::AtUnixMilliseconds(1543640709000)) {}

    std::filesystem::path DataDir() const { return dir_.Path() / "data"; }
    std::filesystem::path File(const char* name) const { return DataDir() / name; }
    void CopyFixture(const char* name) {
        std::filesystem::create_directories(DataDir());
        std::filesystem::copy_file(kestrin::testing::WindowsFixturesDir() / name, File(name),
                                   std::filesystem::copy_options::overwrite_existing);
        // copy_file also copies permissions, so a read-only fixture would otherwise become a data
        // file the App cannot rewrite.
        std::filesystem::permissions(File(name), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }

    // A new process over the same files; Start() has run.
    App& Restart() {
        app_.reset();
        ui_ = std::make_unique<kestrin::testing::RecordingUserInterface>();
        AppOptions options;
        options.dataDir = DataDir();
        options.keyFile = dir_.Path() / "key" / "seal.key";
        options.startSession = false;
        app_ = std::make_unique<App>(options, clock_, *ui_);
        app_->Start();
        return *app_;
    }

    kestrin::testing::RecordingUserInterface& Ui() { return *ui_; }
    ManualClock& Clock() { return clock_; }

private:
    kestrin::testing::TempDir dir_;
    ManualClock clock_;
    std::unique_ptr<kestrin::testing::RecordingUserInterface> ui_;
    std::unique_ptr<App> app_;
};

// The suite's simulator, reset before each test, and a data directory of the
// test's own; options_ point the App at both, without the WeChat session.
class SimAppTest : public kestrin::testing::SimSuiteTest {
protected:
    void SetUp() override {
        SimSuiteTest::SetUp();
        if (HasFatalFailure()) return;
        options_.dataDir = dir_.Path() / "data";
        options_.configFile = sim_.ConfigFile();
        options_.keyFile = dir_.Path() / "seal.key";
        options_.startSession = false;
    }

    // The web site as the goods source, for the tests of its login and requests.
    void UseJinbaoWebSource() { options_.configFile = kestrin::testing::WebSourceConfigCopy(sim_.ConfigFile(), dir_.Path()); }

    // Hides SimSuiteTest's process pointer: these tests reach it as sim_.
    const kestrin::testing::SimProcess& sim_ = Sim();
    kestrin::testing::TempDir dir_;
    AppOptions options_;
};

}  // namespace kestrin::app::testing
