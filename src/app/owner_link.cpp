#include "app/owner_link.h"

#include <cstdio>
#include <ctime>

#include "app/app.h"
#include "bot/monitor_loop.h"
#include "data/text.h"
#include "posting/posting_compose.h"
#include "wechat/send_pacer.h"

namespace kestrin::app {
namespace {

constexpr std::chrono::milliseconds kLookEvery{250};
constexpr const char* kPhoneAskedPart = "已请求手机确认登录";

constexpr const char* kHelpText =
    "可用命令：\n"
    "状态 — 微信会话、发送节奏、发单和最近的错误\n"
    "开始发单 / 停止发单 — 同窗口的按钮\n"
    "统计 — 订单统计\n"
    "帮助 — 本说明";

std::string ClockText(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m-%d %H:%M", &local);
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
    case posting::PostingStop::Aborted: return "窗口已关闭";
    }
    return "已停止";
}

// "已发单 3，已过滤 1，未发单 2" of the posting goods list.
std::string PostingCounts(const state::WindowState& window) {
    int posted = 0, filtered = 0, waiting = 0;
    for (const state::ListRow& row : window.postingGoodsList.Rows()) {
        if (row.columns.size() <= posting::kStatusColumn) continue;
        const std::string& status = row.columns[posting::kStatusColumn];
        if (status == posting::kStatusPosted) ++posted;
        else if (status == posting::kStatusFiltered) ++filtered;
        else if (status == posting::kStatusWaiting) ++waiting;
    }
    return "已发单 " + std::to_string(posted) + "，已过滤 " + std::to_string(filtered) + "，未发单 " +
           std::to_string(waiting);
}

// A log line without its time: what follows the first "——", else the line.
std::string LogMessage(const std::string& line) {
    const std::size_t dash = line.find("——");
    return dash == std::string::npos ? line : line.substr(dash);
}

}  // namespace

OwnerLink::OwnerLink(App& app, platform::SecretSeal& seal) : app_(app), store_(app.DataDir(), seal) {}

OwnerLink::~OwnerLink() { Stop(); }

bool OwnerLink::Start(std::string* why) {
    if (channel_) return true;
    if (!EqualsIgnoreCase(app_.Config().Get("OwnerChannel"), "ilink")) {
        if (why) why->clear();
        return false;
    }
    std::string warning;
    const auto credentials = store_.Load(&warning);
    if (!credentials) {
        if (why) *why = warning.empty() ? "no owner is bound (kestrinctl owner login)" : warning;
        app_.State().ownerStatusLabel.SetText("主人通道：未绑定（运行 kestrinctl owner login 扫码绑定）");
        return false;
    }
    channel_ = std::make_unique<ilink::OwnerChannel>(
        app_.Engine(), store_, *credentials, app_.Config().Get("ILinkBaseUrl"), app_.Config().Get("ILinkCdnBaseUrl"),
        clock_, [this](const std::string& line) { app_.Log().Line("——" + line); });
    {
        // What the log box holds already is not news.
        std::lock_guard lock(mutex_);
        const auto since = app_.State().logEdit.TextSince({});
        logVersion_ = since.mark.version;
        logEnd_ = since.mark.end;
        posting_ = app_.Posting().Scheduler().Posting();
    }
    app_.State().ownerStatusLabel.SetText("主人通道：已绑定，连接中");
    channel_->Start([this](const std::string& text) { return Answer(text); });
    watcher_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
    app_.Log().Line("——主人通道已开启（微信机器人）");
    return true;
}

void OwnerLink::Stop() {
    if (!channel_) return;
    if (watcher_.joinable()) {
        watcher_.request_stop();
        watcher_.join();
    }
    Look();
    channel_->Flush(flushTime_);
    channel_->Stop();
    channel_.reset();
}

void OwnerLink::Watch(std::stop_token stop) {
    std::mutex sleepMutex;
    std::condition_variable_any sleep;
    while (!stop.stop_requested()) {
        Look();
        std::unique_lock lock(sleepMutex);
        sleep.wait_for(lock, stop, kLookEvery, [] { return false; });
    }
}

void OwnerLink::Look() {
    std::vector<std::pair<std::string, std::string>> alerts;  // text, picture
    bot::SessionDriver& driver = app_.Driver();
    const bot::SessionPhase phase = driver.Phase();
    {
        std::lock_guard lock(mutex_);
        // The log box: the session's losses, phone confirmations and failures.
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
            if (line.empty()) continue;
            if (line.find(bot::kSessionLostMessage) != std::string::npos) {
                lastError_ = LogMessage(line) + "（" + ClockText(clock_.Now()) + "）";
                monitoringSince_.reset();
                alerts.push_back({"微信会话已断开（微信已经掉线），需要重新登录", {}});
            } else if (line.find(kPhoneAskedPart) != std::string::npos) {
                waitingForPhone_ = true;
                alerts.push_back({"微信正在重新登录：请在手机上确认登录", {}});
            } else if (line.find("失败") != std::string::npos || line.find("错误") != std::string::npos) {
                lastError_ = LogMessage(line) + "（" + ClockText(clock_.Now()) + "）";
            }
        }
        const int phaseNumber = static_cast<int>(phase);
        if (phase == bot::SessionPhase::Monitoring && lastPhase_ != phaseNumber) {
            monitoringSince_ = clock_.Now();
            waitingForPhone_ = false;
        }
        if (phase != bot::SessionPhase::LoggingIn) waitingForPhone_ = false;
        lastPhase_ = phaseNumber;
        // A QR code to scan: sent with its picture, once per code.
        if (phase == bot::SessionPhase::LoggingIn && driver.ShowingQrCode()) {
            const std::string uuid = app_.WxClient().Session().uuid;
            const std::string picture = app_.State().qrCodePicture.Bytes();
            if (!uuid.empty() && uuid != lastQrUuid_ && !picture.empty()) {
                lastQrUuid_ = uuid;
                waitingForPhone_ = false;
                alerts.push_back({"微信需要扫码登录：请用登录该账号的微信扫描这张二维码", picture});
            }
        }
        // A posting run that ended.
        posting::PostingScheduler& scheduler = app_.Posting().Scheduler();
        const bool posting = scheduler.Posting();
        if (posting_ && !posting) {
            const auto reason = scheduler.LastStop();
            alerts.push_back({"发单已结束：" + (reason ? StopText(*reason) : std::string("已停止")) + "。" +
                                  PostingCounts(app_.State()),
                              {}});
        }
        posting_ = posting;
    }
    for (auto& [text, picture] : alerts) channel_->Alert(std::move(text), std::move(picture));
    const ilink::OwnerChannel::Status status = channel_->CurrentStatus();
    std::string label = "主人通道：";
    if (status.paused) label += "已暂停（机器人令牌失效，请重新运行 kestrinctl owner login）";
    else if (!status.live) label += "已绑定，未连上" + (status.lastError.empty() ? "" : "（" + status.lastError + "）");
    else if (!status.conversation) label += "已连接，等主人在微信里先发一条消息";
    else label += "已连接，还可主动发 " + std::to_string(status.sendsLeft) + " 条";
    if (status.waiting > 0) label += "，" + std::to_string(status.waiting) + " 条提醒待发";
    if (app_.State().ownerStatusLabel.Text() != label) app_.State().ownerStatusLabel.SetText(label);
}

std::string OwnerLink::SessionText() {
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
        answer += "\n近一小时的发送条数：暂无记录";
        posting::PostingScheduler& scheduler = app_.Posting().Scheduler();
        if (scheduler.Posting()) {
            answer += "\n发单：进行中（" + PostingCounts(app_.State()) + "）";
        } else {
            const auto reason = scheduler.LastStop();
            answer += "\n发单：未在进行" + (reason ? "（上次：" + StopText(*reason) + "）" : std::string());
        }
        std::lock_guard lock(mutex_);
        answer += "\n最近的错误：" + (lastError_.empty() ? std::string("无") : lastError_);
        return answer;
    }
    if (text == "开始发单") {
        posting::PostingScheduler& scheduler = app_.Posting().Scheduler();
        if (scheduler.Posting()) return "已经在发单了";
        app_.Actions().Run("startPostingButton");
        if (scheduler.Posting()) {
            std::lock_guard lock(mutex_);
            posting_ = true;
            return "已开始发单";
        }
        const auto reason = scheduler.LastStop();
        return "未能开始发单：" + (reason ? StopText(*reason) : std::string("发单未启动"));
    }
    if (text == "停止发单") {
        if (!app_.Posting().Scheduler().Posting()) return "当前没有在发单";
        app_.Actions().Run("stopPostingButton");
        return "已停止发单";
    }
    if (text == "统计") {
        // The order page's summary as its last query left it; a query of its
        // own would change the dates the user typed there.
        const std::string summary = app_.State().orderSummaryLabel.Text();
        const std::string missing = "今天和昨天各自的订单与预估佣金这里暂不能查询，请在窗口的“订单查询”页查询";
        if (summary.empty()) return "统计：订单查询页还没有结果。" + missing;
        return "统计（订单查询页上次的结果，日期栏 " + app_.State().queryStartDateEdit.Text() + " 至 " +
               app_.State().queryEndDateEdit.Text() + "）：\n" + summary + "\n" + missing;
    }
    return "没有这个命令。发送“帮助”查看可用命令";
}

}  // namespace kestrin::app
