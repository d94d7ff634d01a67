#include "bot/session_driver.h"

#include "bot/monitor_loop.h"
#include "bot/wx_groups.h"
#include "jinbao/position_files.h"

namespace kestrin::bot {

namespace {

constexpr const char* kPolling = "——微信登录正在验证中.....";
constexpr const char* kPollingStatus = "——微信登录正在验证中";
constexpr const char* kLoginFailed = "——登录微信失败";
constexpr const char* kLoggedIn = "——登录微信成功";
constexpr const char* kLoadingGroups = "——正在加载微信群请耐心等待....";
constexpr const char* kLoadingGroupsStatus = "——正在加载微信群请耐心等待";
constexpr const char* kGroupsLoaded = "——加载微信群群完毕";
constexpr const char* kMonitoring = "——启动监控成功";

}  // namespace

SessionDriver::SessionDriver(wechat::WebWxClient& client, state::WindowState& state, state::LogWriter& log,
                             state::UserInterface& ui, BotConfigStore& botConfig, std::filesystem::path tgIni,
                             SessionTiming timing)
    : client_(client),
      state_(state),
      log_(log),
      ui_(ui),
      botConfig_(botConfig),
      tgIni_(std::move(tgIni)),
      timing_(timing),
      roster_(state, log, tgIni_, [&client](const std::vector<std::string>& userNames, std::stop_token stop) {
          return client.GetContactsByName(userNames, stop);
      }) {}

SessionDriver::~SessionDriver() { Stop(); }

void SessionDriver::SetHooks(SessionHooks hooks) { hooks_ = std::move(hooks); }

void SessionDriver::Start() {
    std::lock_guard lock(mutex_);
    if (started_ || stopSource_.stop_requested()) return;
    started_ = true;
    phase_ = SessionPhase::LoggingIn;
    const std::stop_token stop = stopSource_.get_token();
    loginThread_ = std::jthread([this, stop] { LoginThread(stop); });
}

void SessionDriver::Stop() {
    stopSource_.request_stop();
    std::jthread threads[3];
    {
        // Once the stop is requested no thread launches a successor, so the
        // slots hold every thread there will ever be.
        std::lock_guard lock(mutex_);
        threads[0] = std::move(loginThread_);
        threads[1] = std::move(groupLoadingThread_);
        threads[2] = std::move(monitorThread_);
    }
    for (std::jthread& thread : threads)
        if (thread.joinable()) thread.join();
    std::lock_guard lock(mutex_);
    if (phase_ != SessionPhase::Lost && phase_ != SessionPhase::Idle) phase_ = SessionPhase::Stopped;
    phaseChanged_.notify_all();
}

SessionPhase SessionDriver::Phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
}

bool SessionDriver::WaitUntilLost(std::stop_token stop) const {
    std::unique_lock lock(mutex_);
    phaseChanged_.wait(lock, stop, [this] { return phase_ == SessionPhase::Lost || phase_ == SessionPhase::Stopped; });
    return phase_ == SessionPhase::Lost;
}

std::vector<wechat::WxContact> SessionDriver::LoadedContacts() const {
    std::lock_guard lock(mutex_);
    return loadedContacts_;
}

void SessionDriver::SetPhase(SessionPhase phase) {
    std::lock_guard lock(mutex_);
    phase_ = phase;
    phaseChanged_.notify_all();
}

void SessionDriver::Launch(std::jthread& slot, void (SessionDriver::*body)(std::stop_token)) {
    std::lock_guard lock(mutex_);
    if (stopSource_.stop_requested()) return;
    const std::stop_token stop = stopSource_.get_token();
    slot = std::jthread([this, body, stop] { (this->*body)(stop); });
}

bool SessionDriver::LogIn(std::stop_token stop) {
    client_.LoadSession();
    std::string nickName, signature, skey;
    client_.InitSession(nickName, signature, skey, stop);
    if (stop.stop_requested()) return false;
    if (!nickName.empty()) return true;

    state_.qrCodePicture.SetBytes(client_.GetLoginQrCode(stop));
    // The QR code is never fetched anew: a code the server gave up on keeps
    // this loop polling until the program ends.
    for (;;) {
        std::string avatar;
        const int code = client_.PollLogin(avatar, stop);
        if (stop.stop_requested()) return false;
        log_.Line(kPolling);
        log_.Status(kPollingStatus);
        if (code == 1) state_.qrCodePicture.SetBytes(avatar);
        if (code == 2) {
            if (!WaitOrStop(stop, timing_.confirmedPause)) return false;
            if (client_.FetchTickets(stop)) return true;
            if (stop.stop_requested()) return false;
            log_.Report(kLoginFailed);
            ui_.ShowMessage(kLoginBlockedText);
        }
        if (!WaitOrStop(stop, timing_.loginPollPause)) return false;
    }
}

void SessionDriver::LoginThread(std::stop_token stop) {
    if (!LogIn(stop)) return;
    state_.qrCodePicture.SetBytes(client_.GetHeadImage());
    log_.Report(kLoggedIn);
    Launch(groupLoadingThread_, &SessionDriver::GroupLoadingThread);
}

void SessionDriver::GroupLoadingThread(std::stop_token stop) {
    SetPhase(SessionPhase::LoadingGroups);
    log_.Line(kLoadingGroups);
    std::string nickName, signature, skey;
    client_.InitSession(nickName, signature, skey, stop);
    log_.Line(kLoadingGroups);
    log_.Line(kLoadingGroups);
    log_.Status(kLoadingGroupsStatus);
    std::vector<wechat::WxContact> contacts;
    client_.GetContacts(contacts, stop);
    if (stop.stop_requested()) return;
    ListGroups(contacts);
    LearnContactNews(stop);
    {
        std::lock_guard lock(mutex_);
        loadedContacts_ = std::move(contacts);
    }
    log_.Report(kGroupsLoaded);
    if (hooks_.refreshPositions) hooks_.refreshPositions(stop);
    if (stop.stop_requested()) return;
    if (hooks_.beforeMonitor) hooks_.beforeMonitor();
    Launch(monitorThread_, &SessionDriver::MonitorThread);
}

void SessionDriver::ListGroups(const std::vector<wechat::WxContact>& contacts) { roster_.Load(contacts); }

void SessionDriver::LearnContactNews(std::stop_token stop) {
    const wechat::ContactNews news = client_.TakeContactNews();
    roster_.LearnChanges(news.changed, stop);
    roster_.LearnUserNames(news.recentChats, stop);
}

void SessionDriver::MonitorThread(std::stop_token stop) {
    SetPhase(SessionPhase::Monitoring);
    log_.Line(kMonitoring);
    botConfig_.LoadBotConfig();
    const auto onMessage = [this, stop](const wechat::WxMessage& message) {
        // A group outside the address book is listed before its message is handled.
        roster_.LearnUserNames({message.fromUserName}, stop);
        if (hooks_.onMessage) hooks_.onMessage(message);
    };
    const auto onSynced = [this, stop] { LearnContactNews(stop); };
    if (RunMonitorLoop(client_, stop, onMessage, timing_.monitorPause, onSynced) != MonitorEnd::SessionLost) return;
    if (hooks_.onSessionLost) hooks_.onSessionLost();
    log_.Line(kSessionLostMessage);
    SetPhase(SessionPhase::Lost);
}

}  // namespace kestrin::bot
