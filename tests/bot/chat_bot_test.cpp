// The chat bot over a transport that is not the WeChat web session: replies
// go out through its sender and its own sends are recognised through its
// OwnSends, or, without one, nothing is taken for an echo.
#include "bot/chat_bot.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "dispatcher_fakes.h"
#include "net/http_engine.h"

namespace kestrin::bot {
namespace {

using testing::CallLog;
using testing::FakeFeatures;
using testing::FakeSender;
using Lines = std::vector<std::string>;

class OwnIds final : public wechat::OwnSends {
public:
    bool SentByThisClient(std::string_view msgId, std::stop_token) const override {
        return msgId.rfind("own-", 0) == 0;
    }
};

wechat::WxMessage Text(std::string id, std::string from, std::string content, int fromOther) {
    wechat::WxMessage message;
    message.msgId = std::move(id);
    message.fromUserName = std::move(from);
    message.content = std::move(content);
    message.msgType = "1";
    message.isFromOther = fromOther;
    return message;
}

struct ChatBotTest : ::testing::Test {
    ChatBotTest() {
        window.menuTextEdit.SetText("MENU");
        window.enableTuringCheck.SetChecked(false);
        window.friendGuideCheck.SetChecked(true);
    }
    ChatBot NewBot(const wechat::OwnSends* ownSends) {
        return ChatBot(window, words, DispatcherInputs{[] { return BotConfig{}; }, [] { return std::string("1"); }},
                       BotFeatures{features, features, features, features}, ChatTransport{sender, &sender, ownSends},
                       engine);
    }
    Lines Sent() {
        Lines lines = log.Lines();
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    state::WindowState window;
    state::WordList words;
    CallLog log;
    FakeFeatures features{log};
    FakeSender sender{log};
    net::HttpEngine engine{net::HttpEngineOptions{}};
};

TEST_F(ChatBotTest, RepliesGoThroughTheTransportAndItsOwnSendsAreNotAnswered) {
    const OwnIds own;
    ChatBot bot = NewBot(&own);
    bot.OnMessage(Text("own-1", "@me", "菜单", 0));    // the echo of one of its sends
    bot.OnMessage(Text("2", "@me", "菜单", 0));        // typed on the phone
    bot.OnMessage(Text("3", "@friend", "菜单", 1));
    bot.Drain();
    EXPECT_EQ(Sent(), (Lines{"text>@friend:MENU", "text>@me:MENU"}));
}

TEST_F(ChatBotTest, WithoutOwnSendsNothingIsTakenForAnEcho) {
    ChatBot bot = NewBot(nullptr);
    bot.OnMessage(Text("own-1", "@me", "菜单", 0));
    bot.Drain();
    EXPECT_EQ(Sent(), Lines{"text>@me:MENU"});
}

}  // namespace
}  // namespace kestrin::bot
