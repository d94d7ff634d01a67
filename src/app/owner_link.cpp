#include "app/owner_link.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <future>

#include "app/app.h"
#include "app/query_dates.h"
#include "bot/monitor_loop.h"
#include "jinbao/token_refresh.h"
#include "data/text.h"
#include "posting/order_texts.h"
#include "posting/posting_compose.h"
#include "wechat/send_pacer.h"

namespace kestrin::app {
namespace {

constexpr std::chrono::milliseconds kRefreshEvery{1000};

constexpr const char* kHelpText =
    "可用命令：\n"
    "状态 — 微信会话、发送节奏、发单和最近的错误\n"
    "开始发单 / 停止发单 — 同窗口的按钮\n"
    "统计 — 订单统计\n"
    "帮助 — 本说明";

// The local time of `at` in strftime's `format`: "%m-%d %H:%M" unless told.
std::string ClockText(std::chrono::system_clock::time_point at, const char* format = "%m-%d %H:%M") {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

std::string StopText(posting::PostingStop reason) {
    switch (reason) {
    case posting::PostingStop::User: return "已手动停止";
    case posting::PostingStop::NoGoods: return "请先采集商品数据";
    case posting::PostingStop::NoGroups: return "发单群为空";
    case posting::PostingStop::NoTemplate: return "发单模版为空";
    case posting::PostingStop::LinkFailed: return "无法获取到商品链接，请检查拼多多是否登陆成功";
    case posting::PostingStop::Done: return "商品已全部发完";
    case posting::PostingStop::NoFurtherTick: return "商品间隔为 0，只发一轮";
    case posting::PostingStop::Aborted: return "已中止（窗口关闭或命令被终止）";
    }
    return "已停止";
}

// "已发单 3，已过滤 1，未发单 2" of the posting goods list.
std::string PostingCounts(const state::WindowState& window) {
    int posted = 0, partly = 0, filtered = 0, waiting = 0;
    for (const state::ListRow& row : window.postingGoodsList.Rows()) {
        if (row.columns.size() <= posting::kStatusColumn) continue;
        const std::string& status = row.columns[posting::kStatusColumn];
        if (status == posting::kStatusPosted) ++posted;
        else if (status.starts_with(posting::kStatusPartly)) ++partly;  // "部分发单（未到：…）"
        else if (status == posting::kStatusFiltered) ++filtered;
        else if (status == posting::kStatusWaiting) ++waiting;
    }
    return "已发单 " + std::to_string(posted) + (partly ? "，部分发单 " + std::to_string(partly) : std::string()) +
           "，已过滤 " + std::to_string(filtered) + "，未发单 " + std::to_string(waiting);
}

// A log line without its time: what follows the first "——", else the line.
std::string LogMessage(const std::string& line) {
    const std::size_t dash = line.find("——");
    return dash == std::string::npos ? line : line.substr(dash);
}

}  // namespace

template <typename Call>
void OwnerEvents::ToLink(Call&& call) {
    std::lock_guard lock(mutex_);
    if (link_) call(*link_);
}

void OwnerEvents::Attach(OwnerLink* link) {
    std::lock_guard lock(mutex_);
    link_ = link;
}

void OwnerEvents::SessionLost() { ToLink([](OwnerLink& link) { link.OnSessionLost(); }); }
void OwnerEvents::WaitingForPhone() { ToLink([](OwnerLink& link) { link.OnWaitingForPhone(); }); }
void OwnerEvents::NewQrCode(const std::string& picture) {
    ToLink([&](OwnerLink& link) { link.OnNewQrCode(picture); });
}
void OwnerEvents::LoggedIn() { ToLink([](OwnerLink& link) { link.OnLoggedIn(); }); }
void OwnerEvents::ReloginRefused(const std::string& why) {
    ToLink([&](OwnerLink& link) { link.OnReloginRefused(why); });
}

void OwnerEvents::TokenTrouble(const std::string& line) {
    ToLink([&](OwnerLink& link) { link.OnTokenTrouble(line); });
}

void OwnerEvents::Sent(const posting::SendRecord& record) {
    if (next_) next_->Sent(record);
}
void OwnerEvents::StatusChanged(std::uint64_t rowId, const std::string& goodsId, std::string_view status) {
    if (next_) next_->StatusChanged(rowId, goodsId, status);
}
void OwnerEvents::Paused(std::int64_t milliseconds) {
    if (next_) next_->Paused(milliseconds);
}
void OwnerEvents::TickDone() {
    if (next_) next_->TickDone();
}
void OwnerEvents::Stopped(posting::PostingStop reason) {
    if (next_) next_->Stopped(reason);
    ToLink([&](OwnerLink& link) { link.OnPostingStopped(reason); });
}

OwnerLink::OwnerLink(App& app, platform::SecretSeal& seal, OwnerEvents& events)
    : app_(app), events_(events), store_(app.DataDir(), seal) {}

OwnerLink::~OwnerLink() {
    Stop();
    *alive_ = false;
}

Outcome OwnerLink::Start() {
    // Not while a stop is under way (the window's binding starts the link from its worker).
    std::lock_guard starting(stopMutex_);
    lastStart_ = StartChannel();
    return lastStart_;
}

Outcome OwnerLink::StartChannel() {
    if (channel_) return Outcome::Success();
    if (!EqualsIgnoreCase(app_.Config().Get("OwnerChannel"), "ilink"))
        return Outcome::Failure(FailureKind::NotConfigured, "");
    const Result<ilink::OwnerCredentials> credentials = store_.Load();
    if (!credentials) {
        app_.State().ownerStatusLabel.SetText("主人通道：未绑定（点“绑定主人微信”或运行 kestrinctl owner login 扫码绑定）");
        return credentials.outcome;
    }
    // Two pollers of one bot would each take some of the owner's messages
    // and count the sends of one context apart: one process runs it.
    const std::filesystem::path lockFile = app_.DataDir() / "owner.lock";
    lockFd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = lockFd_ >= 0 && errno == EWOULDBLOCK;
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = -1;
        const std::string why = busy ? "另一个进程（同一数据目录的窗口、bot run 或 post run）正在运行主人通道"
                                     : "无法打开 " + lockFile.string();
        app_.State().ownerStatusLabel.SetText("主人通道：未开启（" + why + "）");
        return Outcome::Failure(FailureKind::Refused, why);
    }
    {
        std::lock_guard lock(channelMutex_);
        channel_ = std::make_unique<ilink::OwnerChannel>(
                app_.Engine(), store_, credentials.value, app_.Config().Get("ILinkBaseUrl"),
                app_.Config().Get("ILinkCdnBaseUrl"), clock_,
                [this](const std::string& line) { app_.Log().Line("——" + line); });
    }
    {
        // What the log box holds already is not news.
        std::lock_guard lock(mutex_);
        const auto since = app_.State().logEdit.TextSince({});
        logVersion_ = since.mark.version;
        logEnd_ = since.mark.end;
    }
    stopping_ = false;
    app_.State().ownerStatusLabel.SetText("主人通道：已绑定，连接中");
    channel_->Start([this](const std::string& text) { return Answer(text); });
    events_.Attach(this);
    refresher_ = std::jthread([this](std::stop_token stop) { Refresh(stop); });
    app_.Log().Line("——主人通道已开启（微信机器人）");
    return Outcome::Success();
}

void OwnerLink::Stop() {
    // One stop at a time: the destructor's waits for one StopWithin left running.
    std::lock_guard stopping(stopMutex_);
    if (!channel_) return;
    // A command waiting for the window's thread gives up now.
    stopping_ = true;
    events_.Attach(nullptr);
    if (refresher_.joinable()) {
        refresher_.request_stop();
        refresher_.join();
    }
    channel_->Flush(flushTime_);
    channel_->Stop();
    {
        std::lock_guard lock(channelMutex_);
        channel_.reset();
    }
    ::close(lockFd_);  // and with it the lock
    lockFd_ = -1;
}

void OwnerLink::StopWithin(std::chrono::milliseconds limit) {
    if (!channel_) return;
    // The flush takes most of the time; notifystop the rest.
    SetFlushTime(limit * 3 / 4);
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> stopped = done->get_future();
    std::thread([this, done] {
        Stop();
        done->set_value();
    }).detach();
    stopped.wait_for(limit);
}

void OwnerLink::Alert(std::string text, std::string picture) {
    std::lock_guard lock(channelMutex_);
    if (channel_) channel_->Alert(std::move(text), std::move(picture));
}

void OwnerLink::OnSessionLost() {
    {
        std::lock_guard lock(mutex_);
        lastError_ = std::string(bot::kSessionLostMessage) + "（" + ClockText(clock_.Now()) + "）";
        monitoringSince_.reset();
        waitingForPhone_ = false;
    }
    Alert("微信会话已断开（微信已经掉线），需要重新登录");
}

void OwnerLink::OnWaitingForPhone() {
    {
        std::lock_guard lock(mutex_);
        waitingForPhone_ = true;
    }
    Alert("微信正在重新登录：请在手机上确认登录");
}

void OwnerLink::OnNewQrCode(const std::string& picture) {
    {
        std::lock_guard lock(mutex_);
        waitingForPhone_ = false;
    }
    Alert("微信需要扫码登录：请用登录该账号的微信扫描这张二维码", picture);
}

void OwnerLink::OnLoggedIn() {
    std::lock_guard lock(mutex_);
    monitoringSince_ = clock_.Now();
    waitingForPhone_ = false;
}

void OwnerLink::OnReloginRefused(const std::string& why) {
    {
        std::lock_guard lock(mutex_);
        lastError_ = "——" + why + "（" + ClockText(clock_.Now()) + "）";
        waitingForPhone_ = false;
    }
    Alert("微信不再自动重新登录：" + why);
}

void OwnerLink::OnTokenTrouble(const std::string& line) {
    // The log's line without its "——" lead.
    Alert("多多进宝授权：" + (line.rfind("——", 0) == 0 ? line.substr(std::string("——").size()) : line));
}

void OwnerLink::OnPostingStopped(posting::PostingStop reason) {
    Alert("发单已结束：" + StopText(reason) + "。" + PostingCounts(app_.State()));
}

void OwnerLink::Refresh(std::stop_token stop) {
    std::mutex sleepMutex;
    std::condition_variable_any sleep;
    while (!stop.stop_requested()) {
        Look();
        std::unique_lock lock(sleepMutex);
        sleep.wait_for(lock, stop, kRefreshEvery, [] { return false; });
    }
}

void OwnerLink::Look() {
    {
        // The latest failure the log box shows, for 状态 (no alert comes of it).
        std::lock_guard lock(mutex_);
        const auto since = app_.State().logEdit.TextSince({logVersion_, logEnd_});
        logVersion_ = since.mark.version;
        logEnd_ = since.mark.end;
        std::size_t start = 0;
        while (start < since.text.size()) {
            std::size_t end = since.text.find('\n', start);
            if (end == std::string::npos) end = since.text.size();
            std::string line = since.text.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line.find(bot::kSessionLostMessage) != std::string::npos) continue;
            if (line.find("失败") != std::string::npos || line.find("错误") != std::string::npos)
                lastError_ = LogMessage(line) + "（" + ClockText(clock_.Now()) + "）";
        }
    }
    ilink::OwnerChannel::Status status;
    {
        std::lock_guard lock(channelMutex_);
        if (!channel_) return;
        status = channel_->CurrentStatus();
    }
    std::string label = "主人通道：";
    if (status.paused) label += "已暂停（机器人令牌失效，请重新绑定主人微信）";
    else if (!status.live) label += "已绑定，未连上" + (status.lastError.empty() ? "" : "（" + status.lastError + "）");
    else if (!status.conversation) label += "已连接，等主人在微信里先发一条消息";
    else label += "已连接，还可主动发 " + std::to_string(status.sendsLeft) + " 条";
    if (status.waiting > 0) label += "，" + std::to_string(status.waiting) + " 条提醒待发";
    if (app_.State().ownerStatusLabel.Text() != label) app_.State().ownerStatusLabel.SetText(label);
}

std::string OwnerLink::RunAction(const std::string& name, std::function<std::string()> after) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::string> answer;
    };
    auto outcome = std::make_shared<Outcome>();
    app_.Ui().RunOnWindowThread([this, alive = alive_, outcome, name, after = std::move(after)] {
        if (!*alive) return;
        app_.Actions().Run(name);
        std::string answer = after();
        std::lock_guard lock(outcome->mutex);
        outcome->answer = std::move(answer);
        outcome->changed.notify_all();
    });
    std::unique_lock lock(outcome->mutex);
    const auto until = std::chrono::steady_clock::now() + commandWait_;
    while (!outcome->answer && !stopping_ && std::chrono::steady_clock::now() < until)
        outcome->changed.wait_for(lock, std::chrono::milliseconds(100));
    if (outcome->answer) return *outcome->answer;
    return "窗口暂时没有响应，命令已交给窗口执行；稍后发送“状态”查看结果";
}

std::string OwnerLink::SessionText() {
    if (!app_.RunsSessionDriver()) {
        // `post run`: no login, no re-login here; the stored session, once opened, is sent on.
        const std::string nick = app_.WxClient().Session().nickName;
        return "微信：本进程不运行会话（kestrinctl post run），用保存的会话发送" +
               (nick.empty() ? std::string("（尚未打开）") : "（" + nick + "）");
    }
    bot::SessionDriver& driver = app_.Driver();
    std::lock_guard lock(mutex_);
    switch (driver.Phase()) {
    case bot::SessionPhase::Monitoring: {
        std::string text = "微信：已登录 " + app_.WxClient().Session().nickName;
        if (monitoringSince_) text += "，自 " + ClockText(*monitoringSince_) + " 起";
        return text;
    }
    case bot::SessionPhase::LoadingGroups: return "微信：已登录 " + app_.WxClient().Session().nickName + "，正在加载群";
    case bot::SessionPhase::LoggingIn:
        if (waitingForPhone_) return "微信：正在登录，等待手机确认";
        if (driver.ShowingQrCode()) return "微信：正在登录，等待扫描二维码";
        return "微信：正在登录";
    case bot::SessionPhase::Lost: return "微信：会话已断开";
    case bot::SessionPhase::Idle:
    case bot::SessionPhase::Stopped: break;
    }
    return "微信：会话未运行";
}

// Posting: the row being sent or the next one, of how many, and when the
// next goods is due; else its last stop.
std::string OwnerLink::PostingText() {
    posting::PostingScheduler& scheduler = app_.Posting().Scheduler();
    if (!scheduler.Posting()) {
        const auto reason = scheduler.LastStop();
        return "发单：未在进行" + (reason ? "（上次：" + StopText(*reason) + "）" : std::string());
    }
    const posting::PostingProgress progress = scheduler.Progress();
    const auto row = [&](std::size_t n) {
        std::string text = "第 " + std::to_string(n) + "/" + std::to_string(progress.rows) + " 行";
        if (!progress.goodsName.empty()) text += "（" + progress.goodsName + "）";
        return text;
    };
    std::string text = "发单：进行中";
    if (progress.postingRow) {
        text += "，正在发" + row(progress.postingRow);
    } else if (progress.nextRow) {
        text += "，下一个是" + row(progress.nextRow);
        if (progress.nextTickIn) text += "，" + ClockText(clock_.Now() + *progress.nextTickIn, "%H:%M:%S") + " 发";
    } else {
        text += "，没有待发的商品";
    }
    return text + "；" + PostingCounts(app_.State());
}

// The platform authorization: whether there is one, and the days until it
// must be given again (the refresh token's end).
std::string OwnerLink::AuthorizationText() {
    const state::Tokens tokens = app_.Routers().Tokens().Get();
    if (tokens.accessToken.empty()) return "多多进宝授权：未授权";
    const auto end = jinbao::MomentOfSeconds(tokens.refreshExpiresAt);
    if (!end) return "多多进宝授权：已授权（到期时间未知）";
    const auto left = *end - clock_.Now();
    if (left <= std::chrono::seconds(0)) return "多多进宝授权：已到期，请重新授权";
    return "多多进宝授权：已授权，还有 " +
           std::to_string(std::chrono::duration_cast<std::chrono::hours>(left).count() / 24) + " 天到期";
}

std::string OwnerLink::Answer(const std::string& received) {
    const std::string text = Trim(received);
    if (text == "帮助") return kHelpText;
    if (text == "状态") {
        std::string answer = SessionText();
        const wechat::SendPace pace = app_.WxClient().Pacer().Pace();
        const double now = app_.WxClient().Pacer().SendsPerMinute();
        char current[32];
        std::snprintf(current, sizeof current, "%.1f", now);
        answer += "\n发送节奏：现在每分钟 " + std::string(current) + " 条（设定 " +
                  std::to_string(static_cast<int>(pace.sendsPerMinute)) + " 条，连发至多 " + std::to_string(pace.burst) +
                  " 条）";
        if (const auto slowdown = app_.WxClient().Pacer().Slowdown())
            answer += "；服务器要求放慢，暂停到 " + ClockText(slowdown->until);
        answer += "\n近一小时的发送条数：" + std::to_string(app_.WxClient().Pacer().SendsInLastHour()) + " 条";
        answer += "\n" + PostingText();
        answer += "\n" + AuthorizationText();
        std::lock_guard lock(mutex_);
        answer += "\n最近的错误：" + (lastError_.empty() ? std::string("无") : lastError_);
        return answer;
    }
    if (text == "开始发单") {
        if (app_.Posting().Scheduler().Posting()) return "已经在发单了";
        if (!startPostingAnswer_.empty()) return startPostingAnswer_;
        return RunAction("startPostingButton", [this] {
            posting::PostingScheduler& scheduler = app_.Posting().Scheduler();
            if (scheduler.Posting()) return std::string("已开始发单");
            const auto reason = scheduler.LastStop();
            return "未能开始发单：" + (reason ? StopText(*reason) : std::string("发单未启动"));
        });
    }
    if (text == "停止发单") {
        if (!app_.Posting().Scheduler().Posting()) return stopBeforePosting_ ? stopBeforePosting_() : "当前没有在发单";
        return RunAction("stopPostingButton", [this] {
            return std::string(app_.Posting().Scheduler().Posting() ? "发单仍在进行，未能停止" : "已停止发单");
        });
    }
    if (text == "统计") {
        // Today's and yesterday's orders from the configured source, asked for
        // here: the order page's date fields stay as the user typed them.
        const QueryDates dates = DefaultQueryDates(clock_);
        std::string answer = "统计：";
        for (const auto& [label, date] : {std::pair{"今天", dates.end}, std::pair{"昨天", dates.start}}) {
            const jinbao::OrderStats stats = app_.JinbaoGoodsSource().Stats(date, date, {});
            answer += std::string("\n") + label + "（" + date + "）：";
            answer += stats.outcome ? posting::OrderSummaryText(stats) : "查询失败：" + stats.outcome.Describe();
        }
        return answer;
    }
    return "没有这个命令。发送“帮助”查看可用命令";
}

}  // namespace kestrin::app
