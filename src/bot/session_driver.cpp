#include "bot/session_driver.h"

#include <algorithm>
#include <set>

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
constexpr const char* kNoQrCode = "——未能取得登录二维码";
constexpr const char* kQrRenewed = "——二维码已过期，已换新的二维码，请重新扫描";
constexpr const char* kPushRequested = "——已请求手机确认登录，请在手机上点击登录";
constexpr const char* kPushRefused = "——手机确认登录未能发起";
constexpr const char* kPushNotConfirmed = "——手机未确认登录，改用二维码登录";
constexpr const char* kLoginByStoredSession = "——登录方式：沿用已保存的会话";
constexpr const char* kLoginByPhone = "——登录方式：手机确认";
constexpr const char* kLoginByQrCode = "——登录方式：扫描二维码";
constexpr const char* kRelogging = "——正在重新登录微信";
constexpr const char* kReloginFailed = "——重新登录微信未成功";
constexpr const char* kGroupNotFollowed = "——重新登录后找不到这个群（已退出或与别的群同名）：";
constexpr const char* kTicketsFailed = "——未能取得登录凭据，重新登录";
constexpr const char* kInitRetrying = "——微信初始化未成功，稍后重试：";
constexpr const char* kInitFailed = "——微信初始化失败，会话不可用：";
constexpr const char* kContactsFailed = "——读取联系人失败：";
// Asks of the phone when the push request meets a passing fault.
constexpr int kPushTries = 3;
// Tries of webwxinit after a login when it meets a passing fault.
constexpr int kInitTries = 3;
// Logins in a row whose init failed for good before a re-login gives up.
constexpr int kMostInitFailedLogins = 3;

bool PassingFault(const Outcome& outcome) {
    return outcome.kind == FailureKind::Transport || outcome.kind == FailureKind::BadReply;
}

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
      timing_(timing),
      roster_(state, log, tgIni_, [&client](const std::vector<std::string>& userNames, std::stop_token stop) {
          return client.GetContactsByName(userNames, stop);
      }) {
    client_.SetFaultLog([&log](std::string_view line) { log.Line(line); });
}

SessionDriver::~SessionDriver() {
    Stop();
    client_.SetFaultLog({});
}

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
    return client_.InitSession(stop).Ok();
}

bool SessionDriver::ShowNewQrCode(std::stop_token stop, LoginObserver& observer,
                                  std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
        const Result<std::string> code = client_.GetLoginQrCode(stop);
        if (stop.stop_requested()) return false;
        if (code) events_->NewQrCode(code.value);
        if (!observer.QrCode(code)) return false;
        if (code) return true;
        if (!WaitOrStop(stop, timing_.loginPollPause)) return false;
    }
}

SessionDriver::Confirmation SessionDriver::AwaitConfirmation(std::stop_token stop, LoginObserver& observer,
                                                             std::chrono::steady_clock::time_point until,
                                                             bool byQrCode) {
    for (;;) {
        if (std::chrono::steady_clock::now() >= until) return Confirmation::TimedOut;
        const Result<wechat::LoginPoll> polled = client_.PollLogin(stop);
        if (stop.stop_requested()) return Confirmation::Stopped;
        if (!observer.Polled(polled.value, byQrCode)) return Confirmation::GaveUp;
        const wechat::LoginState state = polled.value.state;
        if (state == wechat::LoginState::Expired) return Confirmation::Expired;
        if (state == wechat::LoginState::Confirmed) {
            if (!WaitOrStop(stop, timing_.confirmedPause)) return Confirmation::Stopped;
            const Outcome tickets = client_.FetchTickets(stop);
            if (stop.stop_requested()) return Confirmation::Stopped;
            if (tickets) return Confirmation::Confirmed;
            // A refused login is final: its uuid is spent, so nothing is polled again.
            if (tickets.kind == FailureKind::Refused || tickets.kind == FailureKind::SessionLost) {
                observer.Refused(tickets);
                return Confirmation::Refused;
            }
            // No reply or a garbled one is no refusal; the ticket may be spent
            // all the same, so the login starts over.
            log_.Line(std::string(kTicketsFailed) + "：" + tickets.Describe());
            return Confirmation::Faulted;
        }
        if (!WaitOrStop(stop, timing_.loginPollPause)) return Confirmation::Stopped;
    }
}

LoginEnd SessionDriver::LogIn(std::stop_token stop, LoginObserver& observer,
                              std::optional<std::chrono::steady_clock::time_point> deadline) {
    using Clock = std::chrono::steady_clock;
    const auto until = [&](std::chrono::milliseconds wait) {
        const Clock::time_point end = Clock::now() + wait;
        return deadline ? std::min(*deadline, end) : end;
    };
    // Set from each QR code's fetch until its login ends.
    struct QrCodeGone {
        std::atomic<bool>& showing;
        ~QrCodeGone() { showing = false; }
    } qrCodeGone{showingQrCode_};
    showingQrCode_ = false;
    const bool stored = OpenStoredSession(stop);
    if (stop.stop_requested()) return LoginEnd::Stopped;
    if (stored) {
        log_.Line(kLoginByStoredSession);
        return LoginEnd::StoredSession;
    }

    // A known account is asked on its phone first; a refusal or no answer in
    // time falls back to a QR code.
    if (!client_.Session().wxuin.empty()) {
        Result<std::string> pushed = client_.RequestPushLogin(stop);
        // A passing fault is no refusal: the phone is asked again, a few times.
        for (int tries = 1; tries < kPushTries && !pushed && PassingFault(pushed.outcome); ++tries) {
            log_.Line(std::string(kPushRefused) + "：" + pushed.outcome.Describe());
            if (!WaitOrStop(stop, timing_.loginPollPause)) return LoginEnd::Stopped;
            pushed = client_.RequestPushLogin(stop);
        }
        if (stop.stop_requested()) return LoginEnd::Stopped;
        if (pushed) {
            log_.Line(kPushRequested);
            events_->WaitingForPhone();
            observer.PhoneAsked(client_.GetHeadImage());
            switch (AwaitConfirmation(stop, observer, until(timing_.pushConfirmWait), false)) {
            case Confirmation::Confirmed: log_.Line(kLoginByPhone); return LoginEnd::NewSession;
            case Confirmation::Refused: return LoginEnd::Refused;
            case Confirmation::Stopped: return LoginEnd::Stopped;
            case Confirmation::GaveUp: return LoginEnd::GaveUp;
            case Confirmation::Expired:
            case Confirmation::TimedOut:
            case Confirmation::Faulted: break;
            }
            log_.Line(kPushNotConfirmed);
        } else {
            log_.Line(std::string(kPushRefused) + "：" + pushed.outcome.Describe());
        }
    }

    for (;;) {
        if (deadline && Clock::now() >= *deadline) return LoginEnd::TimedOut;
        showingQrCode_ = true;
        if (!ShowNewQrCode(stop, observer, deadline)) {
            if (stop.stop_requested()) return LoginEnd::Stopped;
            return deadline && Clock::now() >= *deadline ? LoginEnd::TimedOut : LoginEnd::GaveUp;
        }
        bool faulted = false;
        switch (AwaitConfirmation(stop, observer, until(timing_.qrLifetime), true)) {
        case Confirmation::Confirmed: log_.Line(kLoginByQrCode); return LoginEnd::NewSession;
        case Confirmation::Refused: return LoginEnd::Refused;
        case Confirmation::Stopped: return LoginEnd::Stopped;
        case Confirmation::GaveUp: return LoginEnd::GaveUp;
        case Confirmation::Faulted: faulted = true; break;
        case Confirmation::Expired:
        case Confirmation::TimedOut: break;
        }
        if (deadline && Clock::now() >= *deadline) return LoginEnd::TimedOut;
        if (!faulted) log_.Line(kQrRenewed);
    }
}

namespace {

// The window's login: every poll is logged, the scanner's avatar shown, an
// expired code replaced, and a refusal shown in the server's own words.
class WindowLogin final : public LoginObserver {
public:
    WindowLogin(state::WindowState& state, state::LogWriter& log, state::UserInterface& ui)
        : state_(state), log_(log), ui_(ui) {}
    bool QrCode(const Result<std::string>& picture) override {
        if (picture) state_.qrCodePicture.SetBytes(picture.value);
        else log_.Line(std::string(kNoQrCode) + "：" + picture.outcome.Describe());
        return true;
    }
    bool Polled(const wechat::LoginPoll& poll, bool byQrCode) override {
        log_.Line(kPolling);
        // While the phone is asked, the status keeps saying where to confirm.
        log_.Status(byQrCode ? kPollingStatus : kPushRequested);
        if (poll.state == wechat::LoginState::Scanned && byQrCode) state_.qrCodePicture.SetBytes(poll.avatar);
        return true;
    }
    // The account's avatar in place of a QR code, as the web page shows it
    // while the phone is asked.
    void PhoneAsked(const std::string& avatar) override {
        state_.qrCodePicture.SetBytes(avatar);
        log_.Status(kPushRequested);
    }
    void Refused(const Outcome& refusal) override {
        const std::string text = RefusalText(refusal);
        log_.Report(std::string(kLoginFailed) + "：" + text);
        ui_.ShowMessage(text);
    }

private:
    state::WindowState& state_;
    state::LogWriter& log_;
    state::UserInterface& ui_;
};

}  // namespace

std::string RefusalText(const Outcome& refusal) {
    // The server's own words when it gave any, shown as plain text; the fixed
    // text only for a refusal without them.
    if (refusal.kind != FailureKind::Refused) return refusal.Describe();
    return refusal.errorText.empty() || refusal.errorText.rfind("ret ", 0) == 0 ? std::string(kLoginBlockedText)
                                                                                : refusal.errorText;
}

void SessionDriver::LoginThread(std::stop_token stop) {
    WindowLogin observer(state_, log_, ui_);
    const LoginEnd end = LogIn(stop, observer);
    if (end != LoginEnd::StoredSession && end != LoginEnd::NewSession) {
        if (!stop.stop_requested()) SetPhase(SessionPhase::Lost);
        return;
    }
    kickGuard_.LoggedIn(std::chrono::steady_clock::now());
    state_.qrCodePicture.SetBytes(client_.GetHeadImage());
    log_.Report(kLoggedIn);
    events_->LoggedIn();
    Launch(groupLoadingThread_, &SessionDriver::GroupLoadingThread);
}

Outcome SessionDriver::InitAfterLogin(std::stop_token stop) {
    Outcome init = client_.InitSession(stop).outcome;
    for (int tries = 1; tries < kInitTries && !init && PassingFault(init); ++tries) {
        log_.Line(std::string(kInitRetrying) + init.Describe());
        if (!WaitOrStop(stop, timing_.initRetryPause * tries)) return Outcome::Failure(FailureKind::Stopped, "");
        init = client_.InitSession(stop).outcome;
    }
    if (init) client_.NotifyStatus(stop);
    return init;
}

SessionDriver::GroupsLoad SessionDriver::LoadGroups(std::stop_token stop) {
    SetPhase(SessionPhase::LoadingGroups);
    log_.Line(kLoadingGroups);
    // Without the init the session has no user name to send from: the bot
    // would look alive and have every reply refused.
    if (const Outcome init = InitAfterLogin(stop); !init) {
        if (stop.stop_requested()) return GroupsLoad::Stopped;
        log_.Line(std::string(kInitFailed) + init.Describe());
        return GroupsLoad::NoSession;
    }
    log_.Line(kLoadingGroups);
    log_.Line(kLoadingGroups);
    log_.Status(kLoadingGroupsStatus);
    {
        // Gone before the long monitoring starts: only the group rows stay.
        const Result<std::vector<wechat::WxContact>> contacts = client_.GetContacts(stop);
        if (stop.stop_requested()) return GroupsLoad::Stopped;
        // A list that could not be read lists no groups, as before; the line says why.
        if (!contacts) log_.Line(std::string(kContactsFailed) + contacts.outcome.Describe());
        ListGroups(contacts.value);
    }
    LearnContactNews(stop);
    log_.Report(kGroupsLoaded);
    if (positions_) positions_->Refresh(stop);
    return stop.stop_requested() ? GroupsLoad::Stopped : GroupsLoad::Loaded;
}

void SessionDriver::GroupLoadingThread(std::stop_token stop) {
    const GroupsLoad loaded = LoadGroups(stop);
    if (loaded == GroupsLoad::Stopped) return;
    // A session that failed its init is lost: the monitor thread reports it
    // (and logs in again when re-login is on).
    startsLost_ = loaded == GroupsLoad::NoSession;
    if (!startsLost_ && beforeMonitor_) {
        beforeMonitor_();
        beforeMonitorRan_ = true;
    }
    Launch(monitorThread_, &SessionDriver::MonitorThread);
}

void SessionDriver::ListGroups(const std::vector<wechat::WxContact>& contacts) {
    roster_.Load(contacts);
    friends_.Load(contacts);
}

std::map<std::string, std::string> SessionDriver::GroupsByUniqueName(const state::ListField& groups) {
    // wechatGroupList: number, nickname, user name, position.
    std::map<std::string, std::string> byName;
    std::set<std::string> repeated;
    for (const state::ListRow& row : groups.Rows()) {
        if (row.columns.size() < 3) continue;
        if (!byName.emplace(row.columns[1], row.columns[2]).second) repeated.insert(row.columns[1]);
    }
    for (const std::string& name : repeated) byName.erase(name);
    return byName;
}

void SessionDriver::FollowRenamedGroups(const std::map<std::string, std::string>& before,
                                        const FriendNames& friendsBefore) {
    const std::map<std::string, std::string> after = GroupsByUniqueName(state_.wechatGroupList);
    std::map<std::string, std::string> renamed;  // user name of the last session -> of this one
    for (const auto& [name, old] : before)
        if (const auto now = after.find(name); now != after.end() && now->second != old) renamed[old] = now->second;
    std::set<std::string> listed;
    for (const state::ListRow& row : state_.wechatGroupList.Rows())
        if (row.columns.size() >= 3) listed.insert(row.columns[2]);
    // The posting, guide and broadcast group lists: name, user name (, position).
    std::set<std::string> lost;
    for (state::ListField* list : {&state_.postingGroupList, &state_.guideGroupList, &state_.broadcastGroupList}) {
        for (const state::ListRow& row : list->Rows()) {
            if (row.columns.size() < 2) continue;
            if (const auto now = renamed.find(row.columns[1]); now != renamed.end())
                list->SetCell(row.id, 1, now->second);
            else if (!listed.count(row.columns[1]))
                lost.insert(row.columns[0]);
        }
    }
    for (const std::string& name : lost) log_.Line(std::string(kGroupNotFollowed) + name);
    // A reply held over the drop, or one still on its way, to a friend.
    renamed.merge(FriendNames::Renamed(friendsBefore, friends_));
    client_.RenameUsers(renamed);
}

void SessionDriver::LearnContactNews(std::stop_token stop) {
    const wechat::ContactNews news = client_.TakeContactNews();
    friends_.Learn(news.changed);
    roster_.LearnChanges(news.changed, stop);
    roster_.LearnUserNames(news.recentChats, stop);
}

void SessionDriver::MonitorThread(std::stop_token stop) {
    // Sends held over a drop are let go however this thread ends; without a
    // session they then fail as they would have without re-login.
    struct LetSendsGo {
        wechat::WebWxClient& client;
        ~LetSendsGo() {
            client.ArmRelogin(false);
            client.ResumeSends(false);
        }
    } letSendsGo{client_};
    client_.ArmRelogin(relogin_.enabled);
    botConfig_.LoadBotConfig();
    const auto onMessage = [this, stop](const wechat::WxMessage& message) {
        // A group outside the address book is listed before its message is handled.
        roster_.LearnUserNames({message.fromUserName}, stop);
        sink_.OnMessage(message);
    };
    const auto onSynced = [this, stop] { LearnContactNews(stop); };
    bool lost = startsLost_;
    int initFailedLogins = lost ? 1 : 0;
    for (;;) {
        const bool endedByServer = !lost;  // else the init after the login failed
        if (!lost) {
            SetPhase(SessionPhase::Monitoring);
            log_.Line(kMonitoring);
            const auto onSyncFailed = [this](const Outcome& failure) {
                log_.Line(std::string(kSyncFailedMessage) + failure.Describe());
            };
            if (RunMonitorLoop(client_, stop, onMessage, timing_.monitorPause, timing_.stuckPauseLimit, onSynced,
                               onSyncFailed) != MonitorEnd::SessionLost)
                return;
        }
        lost = false;
        // With a re-login to come the replies under way wait for it (their
        // sends are held); without one they end here, each logged.
        if (relogin_.enabled) {
            client_.HoldSends();
            sink_.OnSessionDropped();
        } else {
            sink_.OnSessionLost();
        }
        log_.Line(kSessionLostMessage);
        events_->SessionLost();
        if (!relogin_.enabled) break;
        // No new session is coming: the held sends fail with the loss, and the rest ends.
        const auto giveUp = [this](std::string_view why) {
            client_.ArmRelogin(false);
            client_.ResumeSends(false);
            sink_.OnReloginFailed();
            if (why.rfind("——", 0) == 0) why.remove_prefix(std::string_view("——").size());
            events_->ReloginRefused(std::string(why));
        };
        if (endedByServer && !kickGuard_.MayLogInAgain(std::chrono::steady_clock::now())) {
            // Said once, then no more logins: each one risks the account.
            log_.Report(KickedLogLine(kickGuard_.ShortSessions()));
            stoppedAsKicked_ = true;
            giveUp(KickedLogLine(kickGuard_.ShortSessions()));
            ui_.ShowMessage(KickedMessage(kickGuard_.ShortSessions()));
            break;
        }
        if (initFailedLogins >= kMostInitFailedLogins) {
            log_.Line(kReloginFailed);
            giveUp(kReloginFailed);
            break;
        }

        // Staying logged in: the same login again, bounded, then the groups.
        SetPhase(SessionPhase::LoggingIn);
        log_.Line(kRelogging);
        WindowLogin observer(state_, log_, ui_);
        const LoginEnd end = LogIn(stop, observer, std::chrono::steady_clock::now() + relogin_.confirmWithin);
        if (end != LoginEnd::StoredSession && end != LoginEnd::NewSession) {
            if (stop.stop_requested()) return;
            log_.Line(kReloginFailed);
            giveUp(kReloginFailed);
            break;
        }
        kickGuard_.LoggedIn(std::chrono::steady_clock::now());
        state_.qrCodePicture.SetBytes(client_.GetHeadImage());
        log_.Report(kLoggedIn);
        events_->LoggedIn();
        const std::map<std::string, std::string> before = GroupsByUniqueName(state_.wechatGroupList);
        const FriendNames friendsBefore = friends_;
        const GroupsLoad loaded = LoadGroups(stop);
        if (loaded == GroupsLoad::Stopped) return;
        if (loaded == GroupsLoad::NoSession) {
            ++initFailedLogins;
            lost = true;
            continue;
        }
        initFailedLogins = 0;
        if (!beforeMonitorRan_ && beforeMonitor_) {
            beforeMonitor_();
            beforeMonitorRan_ = true;
        }
        FollowRenamedGroups(before, friendsBefore);
        client_.ResumeSends(true);
        sink_.OnSessionRestored();
    }
    if (!stop.stop_requested()) SetPhase(SessionPhase::Lost);
}

}  // namespace kestrin::bot
