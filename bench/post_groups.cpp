// One goods posted to 100 groups in picture + text mode against kestrin-sim,
// with both pauses at 0: the time it takes, the memory it leaves, and how
// long a reader of the window's state (the window thread's view) was held up
// while posting ran.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/link_source.h"
#include "data/clock.h"
#include "jinbao/router_call.h"
#include "net/http_engine.h"
#include "platform/config.h"
#include "platform/secret_seal.h"
#include "posting/posting_compose.h"
#include "posting/posting_scheduler.h"
#include "state/tokens.h"
#include "support/recording_user_interface.h"
#include "state/window_state.h"
#include "state/word_list.h"
#include "support/plain_routers.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "wechat/web_wx_client.h"

namespace {

using namespace kestrin;
using Clock = std::chrono::steady_clock;

constexpr int kGroups = 100;
constexpr const char* kToken = "bench-token";
constexpr const char* kGoodsId = "21468300001";

// Skips the six characters of "VmRSS:" and lets stod pass over the blanks and stop at the unit:
// "VmRSS:   204800 kB" gives 204800 / 1024 = 200. The result is 0 when the file cannot be read or
// has no such line.
double RssMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Linux reports ru_maxrss in KiB. It is the peak of the process's whole life, so the setup counts
// in it as well as the posting.
double MaxRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_PostOneGoodsToHundredGroups(benchmark::State& state) {
    testing::SimProcess sim;
    if (!sim.Start({"--auto-login", "0"})) return state.SkipWithError(sim.Error().c_str());
    nlohmann::json contacts = nlohmann::json::array();
    for (int i = 0; i < kGroups; ++i) contacts.push_back({{"IsGroup", true}, {"NickName", "群" + std::to_string(i)}});
    // The posting is measured, not the account's sending pace: neither side limits it.
    sim.Control("config", {{"contacts", contacts},
                           {"openPlatform", {{"accessTokens", {kToken}}}},
                           {"sendsPerMinuteLimit", 0},
                           {"banSendsPerMinute", 0}});

    platform::Config config = platform::Config::Load(sim.ConfigFile());
    config.Set("WeChatSendsPerMinute", "1000000");
    config.Set("WeChatSendBurst", "1000000");
    net::HttpEngineOptions engineOptions;
    engineOptions.extraCaFile = config.Get("ExtraCaFile");
    net::HttpEngine engine(engineOptions);
    testing::TempDir dataDir;
    platform::SecretSeal seal(dataDir.Path() / "seal.key");
    SystemClock clock;
    wechat::WebWxClient wx(engine, wechat::WebWxEndpoints::FromConfig(config), seal, dataDir.Path(), clock);
    wx.GetLoginQrCode();
    for (int i = 0; i < 40 && wx.PollLogin().value.state != wechat::LoginState::Confirmed;) ++i;
    if (!wx.FetchTickets()) return state.SkipWithError("no WeChat session");
    wx.InitSession();
    const std::vector<wechat::WxContact> found = wx.GetContacts().value;

    state::WindowState w;
    for (const auto& c : found)
        if (c.userName.rfind("@@", 0) == 0) w.postingGroupList.AddRow({c.nickName, c.userName, "默认"});
    if (w.postingGroupList.Count() != kGroups) return state.SkipWithError("groups missing");
    w.pidCombo.SetItems({{"群推广位1", 60000001}});
    w.pidCombo.Select(0);
    w.goodsIntervalEdit.SetText("0");
    w.groupIntervalEdit.SetText("0");
    const std::uint64_t row = w.postingGoodsList.AddRow(
            {"保温杯", "9.9元", "30%", "3元", "500单", "80张", "未发单", kGoodsId,
             sim.Url("img.kestrin.localhost", std::string("/goods/") + kGoodsId + ".png")});

    state::TokenStore tokens;
    tokens.Set({kToken, "", ""});
    kestrin::testing::RecordingUserInterface ui;
    state::WordList emoji;
    const testing::PlainRouters routers(engine, config, tokens, clock);
    app::RouterLinkSource links(engine, routers, config.Get("JinbaoWebHost"));
    services::EngineDownloader downloader(engine);
    posting::SteadyPause pause;
    posting::PostingScheduler scheduler(w, ui, emoji, [] { return std::string("8526789"); },
                                        posting::PostingPorts{wx, links, downloader, pause});

    const double rssBefore = RssMiB();
    double longestRead = 0, longestGap = 0, seconds = 0;
    long reads = 0;
    for (auto _ : state) {
        w.postingGoodsList.SetCell(row, posting::kStatusColumn, "未发单");
        std::atomic<bool> running{true};
        // The window thread's part: it reads the lists to repaint them every millisecond.
        std::thread window([&] {
            auto last = Clock::now();
            while (running) {
                const auto start = Clock::now();
                benchmark::DoNotOptimize(w.postingGoodsList.Rows());
                benchmark::DoNotOptimize(w.postingGroupList.Rows());
                benchmark::DoNotOptimize(w.stopPostingButton.Visible());
                const auto end = Clock::now();
                longestRead = std::max(longestRead, std::chrono::duration<double, std::milli>(end - start).count());
                longestGap = std::max(longestGap, std::chrono::duration<double, std::milli>(start - last).count());
                last = end;
                ++reads;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto start = Clock::now();
        scheduler.Start();
        scheduler.WaitUntilIdle();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        running = false;
        window.join();
        if (w.postingGoodsList.Row(row)->columns[posting::kStatusColumn] != "已发单")
            return state.SkipWithError("the goods was not posted");
    }
    state.counters["seconds_per_post"] = seconds / static_cast<double>(state.iterations());
    state.counters["rss_mib_before"] = rssBefore;
    state.counters["rss_mib_after"] = RssMiB();
    state.counters["max_rss_mib"] = MaxRssMiB();
    state.counters["longest_state_read_ms"] = longestRead;
    state.counters["longest_window_gap_ms"] = longestGap;
    state.counters["window_reads"] = static_cast<double>(reads);
}
BENCHMARK(BM_PostOneGoodsToHundredGroups)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
