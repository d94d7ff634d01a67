#pragma once
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bot/bot_config.h"
#include "bot/group_roster.h"
#include "state/log_line.h"
#include "state/user_interface.h"
#include "state/window_state.h"
#include "wechat/web_wx_client.h"

namespace kestrin::bot {

inline constexpr const char* kLoginBlockedText = "登录微信失败，微信被腾讯屏蔽网页登陆";

// Pauses of the session threads; tests shorten them.
struct SessionTiming {
    std::chrono::milliseconds loginPollPause{1000};    // after every login poll
    std::chrono::milliseconds confirmedPause{1000};    // between the confirmation and the tickets
    std::chrono::milliseconds monitorPause{100};       // after a monitor round without messages
    std::chrono::milliseconds qrLifetime{std::chrono::minutes(4)};    // a code older than this is renewed
    std::chrono::milliseconds pushConfirmWait{std::chrono::seconds(60)};  // a phone confirmation not given by then: QR
    std::chrono::milliseconds stuckPauseLimit{std::chrono::seconds(5)};   // longest back-off of a stuck selector
};

// Logging in again after the session drops (WeChatRelogin, bot run --relogin).
struct ReloginPolicy {
    bool enabled = false;
    // A re-login not confirmed by then (phone or QR) ends the session as lost.
    std::chrono::milliseconds confirmWithin{std::chrono::minutes(10)};
};

// What the driver calls out to. Set them before Start; each runs on the
// driver's own threads.
struct SessionHooks {
    // Each new message, one at a time, in arrival order, on the monitor thread.
    std::function<void(const wechat::WxMessage&)> onMessage;
    // The session is lost; runs before the "掉线" line is written, so work
    // started for earlier messages can be cancelled.
    std::function<void()> onSessionLost;
    // Lists the promotion positions after the groups are loaded; the token
    // ends its requests when the driver stops.
    std::function<void(std::stop_token)> refreshPositions;
    // Last step before monitoring starts (the group lists are filled by then).
    std::function<void()> beforeMonitor;
    // After a re-login, once the groups are loaded again and just before the
    // monitor resumes: work paused by onSessionLost can carry on.
    std::function<void()> onSessionRestored;
};

enum class SessionPhase { Idle, LoggingIn, LoadingGroups, Monitoring, Lost, Stopped };

// Keeps the account logged into WeChat and feeds the chat bot: loginThread
// (stored session or QR login), groupLoadingThread (wechatGroupList with the
// tg.ini positions), monitorThread (every message to onMessage until the
// session is lost). Each thread starts the next and ends. Stop() (or the
// destructor) ends all of them at once: the stop token aborts the client's
// requests and every pause.
class SessionDriver {
public:
    SessionDriver(wechat::WebWxClient& client, state::WindowState& state, state::LogWriter& log,
                  state::UserInterface& ui, BotConfigStore& botConfig, std::filesystem::path tgIni,
                  SessionTiming timing = {});
    ~SessionDriver();
    SessionDriver(const SessionDriver&) = delete;
    SessionDriver& operator=(const SessionDriver&) = delete;

    void SetHooks(SessionHooks hooks);
    // Set before Start.
    void SetRelogin(ReloginPolicy policy) { relogin_ = policy; }
    SessionHooks& Hooks() { return hooks_; }

    // Starts loginThread; a second call does nothing.
    void Start();
    // Ends every thread and waits for them. Never call it from a hook (the
    // driver's own threads). A thread held in a UserInterface call (a message
    // box) ends only once that call returns, so a window must let its boxes go
    // before the App is destroyed.
    void Stop();
    // Asks every thread to end without waiting for them.
    void RequestStop() { stopSource_.request_stop(); }
    // Triggered by Stop/RequestStop; work started for a message can watch it.
    std::stop_token StopToken() const { return stopSource_.get_token(); }

    SessionPhase Phase() const;
    // Waits until the session is lost (true) or stop is requested (false).
    bool WaitUntilLost(std::stop_token stop) const;
    // The contact list of the last group loading.
    std::vector<wechat::WxContact> LoadedContacts() const;

private:
    void LoginThread(std::stop_token stop);
    void GroupLoadingThread(std::stop_token stop);
    void MonitorThread(std::stop_token stop);
    // The stored session, else a phone confirmation, else a QR code; false
    // when stopped, refused, or (deadline given) not confirmed in time.
    bool LogIn(std::stop_token stop, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    enum class Confirmation { Confirmed, Refused, Expired, TimedOut, Stopped };
    // Polls the uuid in the session until the login is confirmed and its tickets fetched.
    Confirmation AwaitConfirmation(std::stop_token stop, std::chrono::steady_clock::time_point until, bool showScans);
    bool ShowNewQrCode(std::stop_token stop);
    void ReportRefusal(const Outcome& refusal);
    void ListGroups(const std::vector<wechat::WxContact>& contacts);
    // Init (and the status report), the contact list, the group list and the
    // positions; false when stopped.
    bool LoadGroups(std::stop_token stop);
    // Lists the groups outside the address book that webwxinit and the syncs told of.
    void LearnContactNews(std::stop_token stop);
    // Starts the next thread unless a stop came first.
    void Launch(std::jthread& slot, void (SessionDriver::*body)(std::stop_token));
    void SetPhase(SessionPhase phase);

    wechat::WebWxClient& client_;
    state::WindowState& state_;
    state::LogWriter& log_;
    state::UserInterface& ui_;
    BotConfigStore& botConfig_;
    const std::filesystem::path tgIni_;
    const SessionTiming timing_;
    SessionHooks hooks_;
    ReloginPolicy relogin_;
    GroupRoster roster_;

    std::stop_source stopSource_;
    mutable std::mutex mutex_;  // the thread slots, phase_ and loadedContacts_
    mutable std::condition_variable_any phaseChanged_;
    bool started_ = false;
    SessionPhase phase_ = SessionPhase::Idle;
    std::vector<wechat::WxContact> loadedContacts_;
    std::jthread loginThread_;
    std::jthread groupLoadingThread_;
    std::jthread monitorThread_;
};

}  // namespace kestrin::bot
