// The session driver run against a private kestrin-sim: one program run over
// the fixture's data directory, with a message box that holds its caller.
#pragma once
#include "support/wait_for.h"
#include "bot/session_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "support/gb_file.h"
#include "platform/config.h"
#include "support/sim_client.h"
#include "support/sim_fixture.h"

namespace kestrin::bot::session_sim {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kPolling = "——微信登录正在验证中.....";
constexpr const char* kLoading = "——正在加载微信群请耐心等待....";
constexpr const char* kLost = "——微信已经掉线，请重新登陆！！";

// A message box that holds its caller until the test lets it go, as the
// window's modal box does.
class HoldingUserInterface : public state::UserInterface {
public:
    void ShowMessage(const std::string& text, const std::string&) override {
        std::unique_lock lock(mutex_);
        texts_.push_back(text);
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    void OpenUrl(const std::string&) override {}
    void OpenAuthWindow() override {}
    void CloseAuthWindow() override {}

    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> Texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
    bool released_ = false;
};

// Log messages without their time text.
inline std::vector<std::string> Messages(const std::string& log) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end = log.find("\r\n"); end != std::string::npos; end = log.find("\r\n", start)) {
        const std::string line = log.substr(start, end - start);
        const std::size_t dash = line.find("——");
        out.push_back(dash == std::string::npos ? line : line.substr(dash));
        start = end + 2;
    }
    return out;
}

inline std::string Joined(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& message : messages) text += message + "\n";
    return text;
}

inline int Count(const std::vector<std::string>& messages, const std::string& message) {
    return static_cast<int>(std::count(messages.begin(), messages.end(), message));
}

using kestrin::testing::WaitFor;

// The chat bot's place: the test decides what a message or the loss does.
struct FakeSink final : MessageSink {
    void OnMessage(const wechat::WxMessage& message) override {
        if (onMessage) onMessage(message);
    }
    void OnSessionLost() override {
        if (onSessionLost) onSessionLost();
    }
    void OnSessionRestored() override {
        if (onSessionRestored) onSessionRestored();
    }
    std::function<void(const wechat::WxMessage&)> onMessage;
    std::function<void()> onSessionLost;
    std::function<void()> onSessionRestored;
};

// One run of the program over the fixture's data directory.
struct SessionRun {
    SessionRun(const net::HttpEngine& engine, const platform::Config& config, platform::SecretSeal& seal,
        const std::filesystem::path& dataDir, const Clock& clock, state::UserInterface& ui,
               SessionTiming timing)
        : log(state, clock),
          botConfig(dataDir / "wxconfig.pz"),
          client(engine, wechat::WebWxEndpoints::FromConfig(config), seal, dataDir, clock),
          driver(client, sink, nullptr, state, log, ui, botConfig, dataDir / "tg.ini", timing) {}

    std::vector<std::string> Log() const { return Messages(state.logEdit.Text()); }
    bool Monitoring() const { return Count(Log(), "——启动监控成功") == 1; }

    state::WindowState state;
    state::LogWriter log;
    BotConfigStore botConfig;
    wechat::WebWxClient client;
    FakeSink sink;
    SessionDriver driver;
};

class SessionDriverSim : public kestrin::testing::SimTest {
protected:
    void StartSim(std::vector<std::string> args) {
        args.insert(args.end(), {"--long-poll", "0.3"});
        SimTest::StartSim(args);
        if (HasFatalFailure()) return;
        config = kestrin::testing::SimConfig(sim);
        engine = kestrin::testing::SimEngine(config);
    }
    void TearDown() override {
        ui.Release();
        run.reset();
    }

    SessionRun& NewRun(SessionTiming timing = {50ms, 50ms, 20ms}) {
        run.reset();
        run = std::make_unique<SessionRun>(*engine, config, seal, dataDir.Path(), clock, ui, timing);
        return *run;
    }

    std::size_t LoginPolls() const { return Requests("/cgi-bin/mmwebwx-bin/login").size(); }

    kestrin::testing::TempDir dataDir;
    platform::Config config = platform::Config::Defaults();
    std::unique_ptr<net::HttpEngine> engine;
    platform::SecretSeal seal{dataDir.Path() / "seal.key"};
    SystemClock clock;
    HoldingUserInterface ui;
    std::unique_ptr<SessionRun> run;
};

}  // namespace kestrin::bot::session_sim
