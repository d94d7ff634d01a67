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

SessionDriver::SessionDriver(wechat::WebWxClient& client, MessageSink& sink, PositionList* positions,
                             state::WindowState& state, state::LogWriter& log, state::UserInterface& ui,
                             BotConfigStore& botConfig, std::filesystem::path tgIni, SessionTiming timing)
    : client_(client),
      sink_(sink),
      positions_(positions),
      state_(state),
      log_(log),
      ui_(ui),
      botConfig_(botConfig),
      tgIni_(std::move(tgIni)),
      timing_(timing) {}

SessionDriver::~SessionDriver() { Stop(); }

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

bool SessionDriver::OpenStoredSession(std::stop_token stop) {
    client_.LoadSession();
    std::string nickName, signature, skey;
    client_.InitSession(nickName, signature, skey, stop);
    return !nickName.empty();
}

LoginEnd SessionDriver::LogIn(std::stop_token stop, LoginObserver& observer) {
    const bool stored = OpenStoredSession(stop);
    if (stop.stop_requested()) return LoginEnd::Stopped;
    if (stored) return LoginEnd::StoredSession;

    if (!observer.QrCode(client_.GetLoginQrCode(stop))) return LoginEnd::GaveUp;
    for (;;) {
        std::string avatar;
        int code = 0;
        const int polled = client_.PollLogin(avatar, stop, &code);
        if (stop.stop_requested()) return LoginEnd::Stopped;
        if (!observer.Polled(polled, code, avatar)) return LoginEnd::GaveUp;
        if (polled == 2) {
            if (!WaitOrStop(stop, timing_.confirmedPause)) return LoginEnd::Stopped;
            if (client_.FetchTickets(stop)) return LoginEnd::NewSession;
            if (stop.stop_requested()) return LoginEnd::Stopped;
            if (!observer.TicketsRefused()) return LoginEnd::GaveUp;
        }
        if (!WaitOrStop(stop, timing_.loginPollPause)) return LoginEnd::Stopped;
    }
}

namespace {

// The window's login: every poll is logged and the scanner's avatar shown.
// The QR code is never fetched anew: a code the server gave up on keeps the
// login polling until the program ends.
class WindowLogin final : public LoginObserver {
public:
    WindowLogin(state::WindowState& state, state::LogWriter& log, state::UserInterface& ui)
        : state_(state), log_(log), ui_(ui) {}
    bool QrCode(const std::string& picture) override {
        state_.qrCodePicture.SetBytes(picture);
        return true;
    }
    bool Polled(int polled, int, const std::string& avatar) override {
        log_.Line(kPolling);
        log_.Status(kPollingStatus);
        if (polled == 1) state_.qrCodePicture.SetBytes(avatar);
        return true;
    }
    bool TicketsRefused() override {
        log_.Report(kLoginFailed);
        ui_.ShowMessage(kLoginBlockedText);
        return true;
    }

private:
    state::WindowState& state_;
    state::LogWriter& log_;
    state::UserInterface& ui_;
};

}  // namespace

void SessionDriver::LoginThread(std::stop_token stop) {
    WindowLogin observer(state_, log_, ui_);
    const LoginEnd end = LogIn(stop, observer);
    if (end != LoginEnd::StoredSession && end != LoginEnd::NewSession) return;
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
    {
        // Gone before the long monitoring starts: only the group rows stay.
        std::vector<wechat::WxContact> contacts;
        client_.GetContacts(contacts, stop);
        if (stop.stop_requested()) return;
        ListGroups(contacts);
    }
    log_.Report(kGroupsLoaded);
    if (positions_) positions_->Refresh(stop);
    if (stop.stop_requested()) return;
    if (beforeMonitor_) beforeMonitor_();
    Launch(monitorThread_, &SessionDriver::MonitorThread);
}

void SessionDriver::ListGroups(const std::vector<wechat::WxContact>& contacts) {
    state_.wechatGroupList.Clear();
    int number = 0;
    for (const wechat::WxContact& contact : contacts) {
        if (!IsGroupContact(contact)) continue;
        state_.wechatGroupList.AddRow({std::to_string(++number), contact.nickName, contact.userName,
                                       jinbao::ReadGroupPid(tgIni_, contact.nickName)});
    }
}

void SessionDriver::MonitorThread(std::stop_token stop) {
    SetPhase(SessionPhase::Monitoring);
    log_.Line(kMonitoring);
    botConfig_.LoadBotConfig();
    const auto onMessage = [this](const wechat::WxMessage& message) { sink_.OnMessage(message); };
    if (RunMonitorLoop(client_, stop, onMessage, timing_.monitorPause) != MonitorEnd::SessionLost) return;
    sink_.OnSessionLost();
    log_.Line(kSessionLostMessage);
    SetPhase(SessionPhase::Lost);
}

}  // namespace kestrin::bot
