#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bot/bot_config.h"
#include "bot/friend_names.h"
#include "bot/message_sink.h"
#include "bot/promotion_positions.h"
#include "bot/relogin_guard.h"
#include "bot/group_roster.h"
#include "bot/session_events.h"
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
    std::chrono::milliseconds initRetryPause{1000};  // before the 2nd webwxinit after a fault, twice that before the 3rd
};

// Logging in again after the session drops (WeChatRelogin, bot run --relogin).
struct ReloginPolicy {
    bool enabled = false;
    // A re-login not confirmed by then (phone or QR) ends the session as lost.
    std::chrono::milliseconds confirmWithin{std::chrono::minutes(10)};
};

// What a refused login shows: the server's own words when it gave any, else
// the fixed text.
std::string RefusalText(const Outcome& refusal);

// What a login reports as it goes, on the thread that runs it.
class LoginObserver {
public:
    virtual ~LoginObserver() = default;
    // Each QR code to scan (the first, and each that replaces an expired one),
    // or why none came; false gives the login up, true goes on (a missing code
    // is asked for again after a pause).
    virtual bool QrCode(const Result<std::string>& picture) = 0;
    // After every poll, of a QR code (byQrCode) or of a login sent to the
    // phone; false gives up.
    virtual bool Polled(const wechat::LoginPoll& poll, bool byQrCode) = 0;
    // The server refused the tickets after the confirmation; the login ends
    // (its uuid is spent).
    virtual void Refused(const Outcome& refusal) = 0;
    // The phone of the stored account was asked to confirm the login (its
    // avatar as last saved); polls with byQrCode false follow.
    virtual void PhoneAsked(const std::string& /*avatar*/) {}
};

enum class LoginEnd {
    StoredSession,  // the saved session still holds
    NewSession,     // confirmed (on the phone or by the QR code), the tickets fetched
    Stopped,
    GaveUp,         // the observer ended it
    Refused,        // the server refused the tickets
    TimedOut,       // not confirmed before the deadline
};

enum class SessionPhase { Idle, LoggingIn, LoadingGroups, Monitoring, Lost, Stopped };

// Keeps the account logged into WeChat and feeds the chat bot: loginThread
// (stored session or QR login), groupLoadingThread (wechatGroupList with the
// tg.ini positions, then the position list), monitorThread (every message
// to the sink until the session is lost). Each thread starts the next and
// ends. Stop() (or the destructor) ends all of them at once: the stop token
// aborts the client's requests and every pause.
class SessionDriver {
public:
    // positions may be null: the group loading then lists no positions.
    SessionDriver(wechat::WebWxClient& client, MessageSink& sink, PositionList* positions, state::WindowState& state,
                  state::LogWriter& log, state::UserInterface& ui, BotConfigStore& botConfig,
                  std::filesystem::path tgIni, SessionTiming timing = {});
    ~SessionDriver();
    SessionDriver(const SessionDriver&) = delete;
    SessionDriver& operator=(const SessionDriver&) = delete;

    // The last step before monitoring starts (the group lists are filled by
    // then), on the group loading thread. Set it before Start.
    void SetBeforeMonitor(std::function<void()> step) { beforeMonitor_ = std::move(step); }
    // Set before Start.
    void SetRelogin(ReloginPolicy policy) { relogin_ = policy; }
    // Told of losses, logins and QR codes; set before Start, outlives the driver's threads.
    void SetEvents(SessionEvents* events) { events_ = events ? events : &noEvents_; }
    // When re-login stops for an account the server keeps ending soon after
    // each login. Set before Start.
    void SetKickLimits(KickLimits limits) { kickGuard_.SetLimits(limits); }
    // The session ended for good because the server kept ending it soon after
    // each login (see KickLimits), not by one drop or a refused login.
    bool StoppedAsKicked() const { return stoppedAsKicked_; }

    // The saved session, if the server still accepts it (the account's name
    // came back). For a command that only sends on the stored session.
    bool OpenStoredSession(std::stop_token stop);
    // The login of loginThread: the saved session, else a confirmation on the
    // phone of a known account, else QR codes (renewed as they expire) until
    // one is confirmed and the tickets are in. A deadline bounds the wait for
    // a confirmation. Runs on the calling thread; call it only while the
    // driver is not started.
    LoginEnd LogIn(std::stop_token stop, LoginObserver& observer,
                   std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    // webwxinit after a new login, asked again after a passing fault (no
    // reply, a 5xx, an unreadable body); then the status report. The last
    // try's outcome. The group loading runs it; so does `wx login`.
    Outcome InitAfterLogin(std::stop_token stop);

    // Starts loginThread; a second call does nothing.
    void Start();
    // Ends every thread and waits for them. Never call it from a hook (the
    // driver's own threads). A thread held in a UserInterface call (a message
    // box) ends only once that call returns, so a window must let its boxes go
    // before the App is destroyed.
    void Stop();
    // Asks every thread to end without waiting for them.
    void RequestStop() { stopSource_.request_stop(); }

    // wechatGroupList and how groups join it (and the guide and posting
    // lists that wait for a group by name).
    GroupRoster& Roster() { return roster_; }

    SessionPhase Phase() const;
    // Whether the session's uuid is a QR code's being shown for scanning (not
    // a phone confirmation's, nor a finished login's).
    bool ShowingQrCode() const { return showingQrCode_; }
    // Waits until the session is lost (true) or stop is requested (false).
    bool WaitUntilLost(std::stop_token stop) const;

private:
    void LoginThread(std::stop_token stop);
    void GroupLoadingThread(std::stop_token stop);
    void MonitorThread(std::stop_token stop);
    // Faulted: the tickets met no reply or a garbled one; the login starts over.
    enum class Confirmation { Confirmed, Refused, Expired, TimedOut, Stopped, GaveUp, Faulted };
    // Polls the uuid in the session until the login is confirmed and its tickets fetched.
    Confirmation AwaitConfirmation(std::stop_token stop, LoginObserver& observer,
                                   std::chrono::steady_clock::time_point until, bool byQrCode);
    // False when stopped, given up or past the deadline.
    bool ShowNewQrCode(std::stop_token stop, LoginObserver& observer,
                       std::optional<std::chrono::steady_clock::time_point> deadline);
    void ListGroups(const std::vector<wechat::WxContact>& contacts);
    // Every login gives the groups new user names. Nickname -> user name of
    // wechatGroupList, for the nicknames that name one group only.
    static std::map<std::string, std::string> GroupsByUniqueName(const state::ListField& groups);
    // After a re-login: the posting, guide and broadcast group lists, and sends still
    // addressed to the last session's names, follow each group by its name;
    // sends to a friend follow the friend (see FriendNames).
    void FollowRenamedGroups(const std::map<std::string, std::string>& before, const FriendNames& friendsBefore);
    enum class GroupsLoad { Loaded, Stopped, NoSession };
    // Init (and the status report), the contact list, the group list and the
    // positions. NoSession: the init failed for good, nothing else was done.
    GroupsLoad LoadGroups(std::stop_token stop);
    // Lists the groups outside the address book that webwxinit and the syncs told of.
    void LearnContactNews(std::stop_token stop);
    // Starts the next thread unless a stop came first.
    void Launch(std::jthread& slot, void (SessionDriver::*body)(std::stop_token));
    void SetPhase(SessionPhase phase);

    wechat::WebWxClient& client_;
    MessageSink& sink_;
    PositionList* positions_;
    state::WindowState& state_;
    state::LogWriter& log_;
    state::UserInterface& ui_;
    BotConfigStore& botConfig_;
    const std::filesystem::path tgIni_;
    const SessionTiming timing_;
    std::function<void()> beforeMonitor_;
    ReloginPolicy relogin_;
    SessionEvents noEvents_;
    SessionEvents* events_ = &noEvents_;
    ReloginGuard kickGuard_;  // the login thread, then the monitor thread
    std::atomic<bool> stoppedAsKicked_{false};
    GroupRoster roster_;
    FriendNames friends_;  // of the current login; the group loading and monitor threads, one after the other
    // Set by the group loading thread before it starts the monitor thread.
    bool startsLost_ = false;        // the init after the login failed for good
    bool beforeMonitorRan_ = false;

    std::stop_source stopSource_;
    mutable std::mutex mutex_;  // the thread slots and phase_
    mutable std::condition_variable_any phaseChanged_;
    bool started_ = false;
    std::atomic<bool> showingQrCode_{false};
    SessionPhase phase_ = SessionPhase::Idle;
    std::jthread loginThread_;
    std::jthread groupLoadingThread_;
    std::jthread monitorThread_;
};

}  // namespace kestrin::bot
