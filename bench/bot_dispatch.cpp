// CPU of the chat bot's dispatcher per message, the features faked so their
// service time is left out: a text that matches nothing, a purchase word, a
// rebate claim, and group texts against guide lists of several lengths. Each
// message loads wxconfig.pz through the store, as in the app (a file older
// than two seconds, as a user's is, so the store's stamp holds).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "bot/bot_config.h"
#include "bot/message_dispatcher.h"
#include "bot/message_intake.h"
#include "services/downloader.h"

namespace {

using namespace kestrin;

class NullFeatures : public bot::GuideService,
                     public bot::RebateService,
                     public bot::OrderQueryService,
                     public bot::ChatService,
                     public wechat::MessageSender,
                     public wechat::FriendRequests,
                     public services::Downloader {
public:
    bot::GuideReply GuideByGoodsId(const std::string& id, const std::string&, std::stop_token) override {
        return {"", id};
    }
    bot::GuideReply GuideByKeyword(const std::string& keyword, const std::string&, std::stop_token) override {
        return {"", keyword};
    }
    std::string ClaimRebate(const std::string& order, std::stop_token) override { return order; }
    std::string QueryPassword(const std::string& text) override { return text; }
    std::string ReleasePassword(const std::string& text) override { return text; }
    std::string QueryPositionOrders(const std::string& id, std::stop_token) override { return id; }
    std::string TuringReply(const std::string&, std::stop_token) override { return {}; }
    Result<wechat::SentMessage> SendText(std::string_view text, std::string_view, std::stop_token) override {
        benchmark::DoNotOptimize(text.data());
        return {};
    }
    Result<wechat::SentMessage> SendImage(std::string_view, std::string_view picture, std::stop_token) override {
        benchmark::DoNotOptimize(picture.data());
        return {};
    }
    Outcome VerifyUser(std::string_view, std::string_view, std::stop_token) override { return {}; }
    Result<std::string> Download(const std::string&, std::stop_token) override { return {}; }
};

struct Rig {
    explicit Rig(int guideRows) {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "wxconfig.pz") << "[x]\r\ny=1\r\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        window.friendGuideCheck.SetChecked(true);
        window.enableTuringCheck.SetChecked(false);
        words.Replace({"买", "我要", "我想要"});
        for (int i = 0; i < guideRows; ++i)
            window.guideGroupList.AddRow({"群" + std::to_string(i), "@@group" + std::to_string(i), "默认"});
    }
    ~Rig() { std::filesystem::remove_all(dir); }

    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kestrin-bench-" + std::to_string(getpid()));
    bot::BotConfigStore config{dir / "wxconfig.pz"};
    state::WindowState window;
    state::WordList words;
    NullFeatures features;
    bot::MessageDispatcher dispatcher{
            window, words,
            bot::DispatcherInputs{[this] {
                                      config.LoadBotConfig();
                                      return config.Current();
                                  },
                                  [] { return std::string("1001"); }},
            bot::BotFeatures{features, features, features, features}, features, &features, features};
};

wechat::WxMessage Text(std::string from, std::string content) {
    wechat::WxMessage message;
    message.fromUserName = std::move(from);
    message.content = std::move(content);
    message.msgType = "1";
    message.isFromOther = 1;
    return message;
}

void Dispatch(benchmark::State& state, const wechat::WxMessage& message, int guideRows = 1) {
    Rig rig(guideRows);
    for (auto _ : state) rig.dispatcher.HandleIncomingMessage(message);
    state.SetItemsProcessed(state.iterations());
}

void BM_PrivateNoMatch(benchmark::State& state) { Dispatch(state, Text("@friend", "今天下雨了吗，出门要带伞")); }
void BM_PrivatePurchaseWord(benchmark::State& state) { Dispatch(state, Text("@friend", "我想要买一件羽绒服")); }
void BM_PrivateRebateClaim(benchmark::State& state) { Dispatch(state, Text("@friend", "红包 181214-123456789012345")); }

// A text in the last listed guide group; the argument is the number of rows
// of guideGroupList the dispatcher goes through.
void BM_GroupText(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    Dispatch(state, Text("@@group" + std::to_string(rows - 1), "@3f9a0c:<br/>第1条：菜单"), rows);
}

// The monitor thread's share: the repeat check and the hand-over to a chat worker.
void BM_IntakeHandOver(benchmark::State& state) {
    bot::MessageIntake intake([](wechat::WxMessage, std::stop_token) {}, nullptr, 2);
    std::uint64_t id = 0;
    wechat::WxMessage message = Text("@friend", "第1条：菜单");
    for (auto _ : state) {
        message.msgId = std::to_string(++id);
        intake.OnMessage(message);
    }
    intake.Drain();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PrivateNoMatch);
BENCHMARK(BM_PrivatePurchaseWord);
BENCHMARK(BM_PrivateRebateClaim);
BENCHMARK(BM_GroupText)->Arg(1)->Arg(20)->Arg(500);
BENCHMARK(BM_IntakeHandOver);

}  // namespace
