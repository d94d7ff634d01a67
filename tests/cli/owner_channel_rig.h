#pragma once
// The owner's channel against kestrin-sim's bot API: the rig its tests share,
// a BotRunRig with OwnerChannel=ilink, the owner's side of the simulator
// (scan, confirm, write, what the bot sent) and the commands that need it.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bot_run_rig.h"
#include "data/clock.h"
#include "ilink/owner_channel.h"
#include "ilink/owner_store.h"
#include "net/http_engine.h"
#include "platform/secret_seal.h"
#include "support/wait_for.h"

namespace kestrin::bot::testing {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using kestrin::testing::WaitFor;

class OwnerChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig.Problem(), "");
        ASSERT_EQ(rig.Sim().Control("config", {{"ilink", {{"longPollSeconds", 1}}}}).status, 200);
        // The drops below come seconds after each login, which re-login takes for a kicked
        // account after three; they are the test's own.
        std::ofstream(rig.Sim().ConfigFile(), std::ios::app) << "OwnerChannel=ilink\nWeChatKickedLogins=0\n";
    }

    // `owner login` in the background while the phone scans and confirms.
    int Login(std::vector<Json>* lines, bool letFirstExpire = false) {
        auto run = std::async(std::launch::async, [&] { return rig.RunToEnd({"owner", "login"}, lines); });
        if (letFirstExpire) {
            // The first code is never scanned: scanning starts once its replacement is asked for.
            EXPECT_TRUE(WaitFor([&] { return rig.Sim().Requests("get_bot_qrcode").size() >= 2; }));
        }
        EXPECT_TRUE(WaitFor([&] { return rig.Sim().Control("ilink/scan").status == 200; }));
        EXPECT_EQ(rig.Sim().Control("ilink/confirm").status, 200);
        return run.get();
    }
    // Bound, a `bot run` with re-login on, and the owner's first message
    // answered (帮助): a live context for the alerts.
    void BotRunWithTheOwnersContext() {
        std::vector<Json> lines;
        ASSERT_EQ(Login(&lines), 0);
        ASSERT_TRUE(rig.Start({"--relogin", "--relogin-timeout", "30"})) << rig.Output();
        ASSERT_TRUE(WaitFor([&] { return Sent().value("online", false); })) << "notifystart";
        ASSERT_TRUE(Write("帮助").value("ok", false));
        ASSERT_TRUE(WaitFor([&] { return Texts().size() == 1; })) << rig.Output();
    }
    // 群A, the platform authorized and a WeChat session stored: what a `post run` needs.
    void ReadyForAPostRun() {
        std::vector<Json> lines;
        ASSERT_EQ(Login(&lines), 0);
        ASSERT_TRUE(rig.Sim().Control("config", {{"contacts", {{{"IsGroup", true}, {"NickName", "群A"}}}}}).Ok());
        const std::string code = rig.Sim().ControlJson("auth-code").value("code", "");
        ASSERT_FALSE(code.empty());
        ASSERT_EQ(rig.RunToEnd({"auth", "code", code}, &lines), 0);
        ASSERT_EQ(rig.RunToEnd({"wx", "login"}, &lines), 0);
    }
    // `post run` of goods as text to 群A, with `more` arguments: its exit code.
    int PostRun(std::vector<std::string> more, std::vector<Json>* run, std::string* errors) {
        std::vector<std::string> args{"post", "run", "--group", "群A", "--mode", "text", "--set",
                                      "postCouponTemplateEdit={商品名称} {商品链接}", "--set",
                                      "postNoCouponTemplateEdit={商品名称} {商品链接}"};
        args.insert(args.end(), more.begin(), more.end());
        return rig.RunToEnd(args, run, {}, errors);
    }
    // The last line of the run with this event, else null.
    static Json LastEvent(const std::vector<Json>& run, const std::string& event) {
        Json found;
        for (const Json& line : run)
            if (line.value("event", "") == event) found = line;
        return found;
    }
    Json Sent() { return rig.Sim().ControlJson("ilink/sent"); }
    // Texts the bot sent the owner, in order.
    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        const Json all = Sent();
        for (const Json& sent : all["sent"])
            for (const Json& item : sent["items"])
                if (item.value("type", 0) == 1) texts.push_back(item.value("text", ""));
        return texts;
    }
    Json Write(const std::string& text, const std::string& from = "") {
        Json body{{"text", text}};
        if (!from.empty()) body["from"] = from;
        return rig.Sim().ControlJson("ilink/message", body);
    }

    BotRunRig rig;
};

// The bound owner's store, and channels of this process straight over it
// (no App), as a run builds them.
class DirectChannel {
public:
    explicit DirectChannel(BotRunRig& rig)
        : rig_(rig), seal_(rig.KeyFile()), store_(rig.DataDir(), seal_), engine_(EngineOptions(rig)),
          credentials(store_.Load()) {}
    ilink::OwnerStore& Store() { return store_; }
    const kestrin::Clock& Time() const { return clock_; }
    std::unique_ptr<ilink::OwnerChannel> Make() {
        return std::make_unique<ilink::OwnerChannel>(engine_, store_, credentials.value,
                                                     rig_.Sim().ConfigValue("ILinkBaseUrl"),
                                                     rig_.Sim().ConfigValue("ILinkCdnBaseUrl"), clock_,
                                                     ilink::OwnerChannel::LogSink{});
    }

private:
    static net::HttpEngineOptions EngineOptions(BotRunRig& rig) {
        net::HttpEngineOptions options;
        options.extraCaFile = rig.Sim().CaFile();
        return options;
    }
    BotRunRig& rig_;
    platform::SecretSeal seal_;
    ilink::OwnerStore store_;
    const net::HttpEngine engine_;
    SystemClock clock_;

public:
    const Result<ilink::OwnerCredentials> credentials;
};

}  // namespace kestrin::bot::testing
