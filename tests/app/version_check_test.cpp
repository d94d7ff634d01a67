// The start-up version check: what counts as a published version, and what
// the start does for a newer, equal, older or missing one.
#include "app/version_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "app/app.h"
#include "app_fixture.h"
#include "jinbao/ac_ini.h"
#include "platform/secret_seal.h"
#include "support/recording_user_interface.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kestrin::app {
namespace {


TEST(PublishedVersionTest, OnlyAShortNumberInASuccessfulReplyCounts) {
    struct Case {
        int status;
        const char* body;
        double version;
    } cases[] = {
        {200, "23", 23},
        {200, " 24\r\n", 24},
        {204, "22", 22},
        {200, "23.00000005", 23.00000005},
        {404, "404 page not found", 0},
        {200, "404 page not found", 0},
        {404, "24", 0},
        {302, "24", 0},
        {0, "", 0},
        {200, "", 0},
        {200, "23abc", 0},
        {200, "24 25", 0},
        {200, "1e3", 0},
        {200, "-24", 0},
        {200, "+24", 0},
        {200, "24.", 0},
        {200, ".5", 0},
        {200, "1234567", 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(PublishedVersion(c.status, c.body), c.version) << c.status << " " << c.body;
}

TEST(PublishedVersionTest, ComparedWithTheBuiltInVersionWithinTheTolerance) {
    struct Case {
        double published;
        VersionVerdict verdict;
    } cases[] = {
        {23, VersionVerdict::Same},          {23.00000005, VersionVerdict::Same}, {22.99999995, VersionVerdict::Same},
        {23.0000002, VersionVerdict::Newer}, {23.1, VersionVerdict::Newer},       {24, VersionVerdict::Newer},
        {22, VersionVerdict::Older},         {0, VersionVerdict::Older},
    };
    for (const Case& c : cases) EXPECT_EQ(JudgeVersion(c.published), c.verdict) << c.published;
}

class VersionStartTest : public testing::SimAppTest {
protected:
    void SetUp() override {
        SimAppTest::SetUp();
        if (HasFatalFailure()) return;
        // A stored token: the settings load would list the positions, so any
        // request after the check shows that the start went on.
        ASSERT_EQ(sim_.Control("config", {{"openPlatform", {{"accessTokens", {"stored-token"}}}}}).status, 200);
        std::filesystem::create_directories(*options_.dataDir);
        platform::SecretSeal seal(*options_.keyFile);
        ASSERT_TRUE(jinbao::WriteAcIni(*options_.dataDir / "ac.ini", seal, "stored-token", "refresh", "1765700000"));
    }

    void PublishVersion(const nlohmann::json& text) {
        ASSERT_EQ(sim_.Control("config", {{"pages", {{"versionText", text}}}}).status, 200);
    }

    // The simulator's config with one key replaced.
    void UseConfigValue(const std::string& key, const std::string& value) {
        std::ifstream in(sim_.ConfigFile());
        std::stringstream text;
        text << in.rdbuf();
        std::string replaced = std::regex_replace(text.str(), std::regex(key + "=[^\r\n]*"), key + "=" + value);
        options_.configFile = dir_.Path() / "config.ini";
        std::ofstream(*options_.configFile) << replaced;
    }

    std::vector<std::string> RequestedPaths() const {
        std::vector<std::string> paths;
        for (const auto& entry : sim_.Journal()) paths.push_back(entry["path"].get<std::string>());
        return paths;
    }

    SystemClock clock_;
    kestrin::testing::RecordingUserInterface ui_;
};

TEST_F(VersionStartTest, NewerVersionSaysSoOpensTheDownloadPageAndSendsNothingElse) {
    PublishVersion("24");
    options_.startSession = true;  // no login request may follow the check
    App app(options_, clock_, ui_);
    EXPECT_FALSE(app.Start());
    app.WaitForBackgroundWork();

    ASSERT_EQ(ui_.Messages().size(), 1u);
    EXPECT_EQ(ui_.Messages()[0].text, "发现新版本，请下载最新版本");
    EXPECT_EQ(ui_.Messages()[0].caption, "信息：");
    EXPECT_EQ(ui_.OpenedUrls(), std::vector<std::string>{sim_.ConfigValue("DownloadPageUrl")});
    EXPECT_EQ(RequestedPaths(), std::vector<std::string>{"/version.txt"});
    EXPECT_TRUE(app.State().pidCombo.Items().empty());
}

TEST_F(VersionStartTest, DownloadPageThatIsNoWebAddressIsNotOpened) {
    PublishVersion("24");
    UseConfigValue("DownloadPageUrl", "file:///etc/passwd");
    App app(options_, clock_, ui_);
    EXPECT_FALSE(app.Start());
    EXPECT_EQ(ui_.Messages().size(), 1u);
    EXPECT_TRUE(ui_.OpenedUrls().empty());
}

TEST_F(VersionStartTest, SameVersionLoadsThePromotionPageAndGoesOn) {
    App app(options_, clock_, ui_);  // the simulator publishes 23
    EXPECT_TRUE(app.Start());
    app.WaitForBackgroundWork();
    EXPECT_EQ(app.State().promoBrowser.RequestedUrl(), sim_.ConfigValue("PromoPageUrl"));
    EXPECT_TRUE(ui_.Messages().empty());
    EXPECT_EQ(app.State().pidCombo.Items().size(), 3u);
}

TEST_F(VersionStartTest, OlderMissingOrUnreachableVersionGoesOnWithoutThePromotionPage) {
    struct Case {
        const char* name;
        nlohmann::json published;
        const char* url;  // nullptr: the simulator's version file
    } cases[] = {
        {"older", "22", nullptr},
        {"404 page", nullptr, nullptr},
        {"not a number", "版本23", nullptr},
        {"unreachable", "23", "https://127.0.0.1:9/version.txt"},
        {"not configured", "24", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PublishVersion(c.published);
        options_.configFile = sim_.ConfigFile();
        if (c.url) UseConfigValue("VersionCheckUrl", c.url);
        kestrin::testing::RecordingUserInterface ui;
        std::size_t before = sim_.Journal().size();
        App app(options_, clock_, ui);
        EXPECT_TRUE(app.Start());
        app.WaitForBackgroundWork();
        EXPECT_EQ(app.State().promoBrowser.NavigationCount(), 0u);
        EXPECT_TRUE(ui.Messages().empty());
        EXPECT_EQ(app.State().pidCombo.Items().size(), 3u);
        auto journal = sim_.Journal(before);
        bool askedVersion = !journal.empty() && journal.front()["path"] == "/version.txt";
        EXPECT_EQ(askedVersion, c.url == nullptr);
    }
}

}  // namespace
}  // namespace kestrin::app
