// bindOwnerButton against kestrin-sim's bot API: the window's binding shows
// the bind code as a picture of the sim's own address, follows the phone's
// scan and confirmation, keeps the bot and starts the owner's channel on it,
// and says why when a binding does not come about.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/wait_for.h"
#include "app/app.h"
#include "app_fixture.h"
#include "support/qr_reader.h"
#include "support/recording_user_interface.h"

namespace kestrin::app {
namespace {

using namespace std::chrono_literals;

using kestrin::testing::WaitFor;

std::vector<std::string> CodesIn(const std::string& png) {
    kestrin::testing::Image image = kestrin::testing::ReadPng(png);
    if (!image) return {};
    return kestrin::testing::ReadQrCodes(image.get());
}

class OwnerBindingTest : public testing::SimAppTest {
protected:
    void SetUp() override {
        SimAppTest::SetUp();
        if (HasFatalFailure()) return;
        Configure({{"ilink", {{"longPollSeconds", 1}}}});
    }

    // The sim's config.ini with these keys replaced (or added).
    void UseConfig(const std::map<std::string, std::string>& keys) {
        std::ifstream in(sim_.ConfigFile());
        std::ostringstream out;
        for (std::string line; std::getline(in, line);) {
            const std::string key = line.substr(0, line.find('='));
            if (!keys.count(key)) out << line << "\n";
        }
        for (const auto& [key, value] : keys) out << key << "=" << value << "\n";
        options_.configFile = dir_.Path() / "config.ini";
        std::ofstream(*options_.configFile) << out.str();
    }

    App& Open() {
        app_ = std::make_unique<App>(options_, clock_, ui_);
        app_->Owner().SetFlushTime(100ms);
        return *app_;
    }
    std::string Status() { return app_->State().ownerBindStatusLabel.Text(); }
    bool StatusHas(const std::string& part) { return Status().find(part) != std::string::npos; }
    // The phone scans the code the window shows (its picture must exist by then).
    nlohmann::json Scan() {
        EXPECT_TRUE(WaitFor([&] { return !app_->State().ownerBindQrPicture.Bytes().empty(); })) << Status();
        const kestrin::testing::HttpReply reply = sim_.Control("ilink/scan");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return nlohmann::json::parse(reply.body, nullptr, false);
    }
    void Confirm() {
        const kestrin::testing::HttpReply reply = sim_.Control("ilink/confirm");
        EXPECT_EQ(reply.status, 200) << reply.body;
    }
    void WaitForTheEnd() {
        EXPECT_TRUE(WaitFor([&] { return !app_->OwnerBinding().Running(); })) << Status();
    }

    SystemClock clock_;
    kestrin::testing::RecordingUserInterface ui_;
    std::unique_ptr<App> app_;
};

TEST_F(OwnerBindingTest, BindsByTheDrawnCodeAndStartsTheChannelOnEachNewBot) {
    UseConfig({{"OwnerChannel", "ilink"}});
    App& app = Open();
    app.Actions().Run("bindOwnerButton");
    EXPECT_EQ(ui_.OwnerBindWindowOpens(), 1);
    const nlohmann::json scanned = Scan();
    // The picture is the code of exactly the address the server named for it.
    EXPECT_EQ(CodesIn(app.State().ownerBindQrPicture.Bytes()),
              std::vector<std::string>{sim_.ConfigValue("ILinkBaseUrl") + "/q/" + scanned.value("qrcode", "")});
    EXPECT_TRUE(WaitFor([&] { return StatusHas("已扫码，请在手机上确认"); })) << Status();
    // A second click while it runs only brings the window forward.
    EXPECT_FALSE(app.OwnerBinding().Start());
    EXPECT_EQ(ui_.OwnerBindWindowOpens(), 2);
    Confirm();
    WaitForTheEnd();
    EXPECT_TRUE(StatusHas("已绑定，主人通道已开启")) << Status();
    EXPECT_TRUE(app.State().ownerBindQrPicture.Bytes().empty()) << "the used code is not shown any more";
    const Result<ilink::OwnerCredentials> first = app.Owner().Store().Load();
    ASSERT_TRUE(first) << first.outcome.errorText;
    EXPECT_EQ(first.value.ownerUserId, scanned.value("user", ""));
    EXPECT_TRUE(app.Owner().Running());
    EXPECT_TRUE(WaitFor([&] { return sim_.ControlJson("ilink/sent").value("online", false); })) << "notifystart";
    EXPECT_EQ(app.State().ownerStatusLabel.Text().rfind("主人通道：已", 0), 0u) << app.State().ownerStatusLabel.Text();

    // The same bot again: the server says it is bound already; the channel runs on.
    app.Actions().Run("bindOwnerButton");
    Scan();
    Confirm();
    WaitForTheEnd();
    EXPECT_TRUE(StatusHas("已绑定")) << Status();
    EXPECT_TRUE(app.Owner().Running());
    EXPECT_EQ(app.Owner().Store().Load().value.botToken, first.value.botToken);

    // Another bot (owner.data gone meanwhile): the channel on the old one,
    // whose token the server retires, gives way to one on the new.
    ASSERT_TRUE(app.Owner().Store().Forget());
    app.Actions().Run("bindOwnerButton");
    Scan();
    Confirm();
    WaitForTheEnd();
    EXPECT_TRUE(StatusHas("已绑定，主人通道已开启")) << Status();
    const Result<ilink::OwnerCredentials> second = app.Owner().Store().Load();
    ASSERT_TRUE(second);
    EXPECT_NE(second.value.botId, first.value.botId);
    ASSERT_TRUE(app.Owner().Running());
    const nlohmann::json sent = sim_.ControlJson("ilink/sent");
    EXPECT_EQ(sent.value("bot", ""), second.value.botId);
    EXPECT_TRUE(WaitFor([&] { return sim_.ControlJson("ilink/sent").value("online", false); }));
    EXPECT_EQ(sim_.Requests("notifystart").size(), 2u) << "the channel started again, on the new bot";
}

TEST_F(OwnerBindingTest, DigitsAskedOnTheWayAreTypedInABoxAndCancellingGivesUp) {
    Configure({{"ilink", {{"verifyCode", "4711"}}}});
    UseConfig({{"OwnerChannel", "ilink"}});
    App& app = Open();
    ui_.AnswerAskText("0000");
    ui_.AnswerAskText(" 4711 ");
    app.Actions().Run("bindOwnerButton");
    Scan();
    EXPECT_TRUE(WaitFor([&] { return ui_.TextsAsked() == 2; })) << Status();
    Confirm();
    WaitForTheEnd();
    EXPECT_TRUE(StatusHas("已绑定")) << Status();
    const auto messages = ui_.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "请输入手机上显示的数字：");
    EXPECT_EQ(messages[1].text, "数字不对。请重新输入手机上显示的数字：");
    EXPECT_EQ(messages[1].caption, "绑定主人微信");

    // No answer this time (the box cancelled): nothing is bound.
    ASSERT_TRUE(app.Owner().Store().Forget());
    app.Actions().Run("bindOwnerButton");
    Scan();
    WaitForTheEnd();
    EXPECT_EQ(Status(), "已放弃绑定：没有输入手机上显示的数字");
    EXPECT_FALSE(app.Owner().Store().Load());
}

TEST_F(OwnerBindingTest, WhyABindingDidNotComeAbout) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> config;
        bool scan;
        const char* status;  // what the window says at the end
    };
    const Case cases[] = {
        // No bind code: the server cannot be reached.
        {"unreachable", {{"OwnerChannel", "ilink"}, {"ILinkBaseUrl", "https://127.0.0.1:9"}}, false, "绑定失败："},
        // Bound, but the channel is off: the window says how to turn it on.
        {"channel off", {}, true, "已绑定。在 config.ini 中设 OwnerChannel=ilink"},
        // Bound, but owner.data cannot be written (a folder stands in its place).
        {"not saved", {{"OwnerChannel", "ilink"}}, true, "未能保存"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sim_.Control("reset").status, 200);
        Configure({{"ilink", {{"longPollSeconds", 1}}}});
        std::filesystem::remove_all(dir_.Path() / "data");
        if (std::string(c.name) == "not saved") std::filesystem::create_directories(dir_.Path() / "data" / "owner.data" / "x");
        UseConfig(c.config);
        App& app = Open();
        app.Actions().Run("bindOwnerButton");
        if (c.scan) {
            Scan();
            Confirm();
        }
        WaitForTheEnd();
        EXPECT_TRUE(StatusHas(c.status)) << Status();
        EXPECT_FALSE(app.Owner().Running());
        if (std::string(c.name) == "channel off") {
            EXPECT_TRUE(app.Owner().Store().Load());
            EXPECT_EQ(app.State().ownerStatusLabel.Text(), "主人通道：已绑定，未开启（config.ini 中设 OwnerChannel=ilink 后重新启动）");
        } else {
            EXPECT_NE(app.State().logEdit.Text().find("——主人微信"), std::string::npos) << app.State().logEdit.Text();
        }
        if (std::string(c.name) == "unreachable") {
            EXPECT_GT(Status().size(), std::string("绑定失败：").size()) << "with the reason";
        }
        app_.reset();
    }
}

TEST_F(OwnerBindingTest, ClosingTheWindowEndsTheBinding) {
    UseConfig({{"OwnerChannel", "ilink"}});
    Configure({{"ilink", {{"longPollSeconds", 30}}}});
    App& app = Open();
    app.Actions().Run("bindOwnerButton");
    ASSERT_TRUE(WaitFor([&] { return StatusHas("等待扫码"); })) << Status();
    const auto closed = std::chrono::steady_clock::now();
    app.OwnerBinding().WindowClosed();
    WaitForTheEnd();
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 5s) << "the long poll ends with the window";
    EXPECT_EQ(Status(), "已取消绑定");
    EXPECT_TRUE(app.State().ownerBindQrPicture.Bytes().empty());
    // The phone can no longer bind what nobody waits for.
    EXPECT_EQ(sim_.Control("ilink/scan").status, 200);
    EXPECT_EQ(sim_.Control("ilink/confirm").status, 200);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(app.Owner().Store().Load());
}

}  // namespace
}  // namespace kestrin::app
