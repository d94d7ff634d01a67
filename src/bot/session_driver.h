#pragma once
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bot/bot_config.h"
#include "bot/message_sink.h"
#include "bot/promotion_positions.h"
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
};

// What a QR login reports as it goes, on the thread that runs it.
class LoginObserver {
public:
    virtual ~LoginObserver() = default;
    // The QR picture to scan; false gives the login up.
    virtual bool QrCode(const std::string& picture) = 0;
    // After every poll: the poll's state (0 waiting, 1 scanned with the
    // scanner's avatar, 2 confirmed) and the server's code; false gives up.
    virtual bool Polled(int state, int code, const std::string& avatar) = 0;
    // The server refused the tickets after the confirmation (web login
    // blocked for the account); true polls on.
    virtual bool TicketsRefused() = 0;
};

enum class LoginEnd {
    StoredSession,  // the saved session still holds
    NewSession,     // the QR code was scanned and confirmed, the tickets fetched
    Stopped,
    GaveUp,         // the observer ended it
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

    // The saved session, if the server still accepts it (the account's name
    // came back). For a command that only sends on the stored session.
    bool OpenStoredSession(std::stop_token stop);
    // The login of loginThread: the saved session, else the QR code until it
    // is confirmed and the tickets are in. Runs on the calling thread; call
    // it only while the driver is not started.
    LoginEnd LogIn(std::stop_token stop, LoginObserver& observer);

    // Starts loginThread; a second call does nothing.
    void Start();
    // Ends every thread and waits for them. Never call it from a hook (the
    // driver's own threads). A thread held in a UserInterface call (a message
    // box) ends only once that call returns, so a window must let its boxes go
    // before the App is destroyed.
    void Stop();
    // Asks every thread to end without waiting for them.
    void RequestStop() { stopSource_.request_stop(); }

    SessionPhase Phase() const;
    // Waits until the session is lost (true) or stop is requested (false).
    bool WaitUntilLost(std::stop_token stop) const;

private:
    void LoginThread(std::stop_token stop);
    void GroupLoadingThread(std::stop_token stop);
    void MonitorThread(std::stop_token stop);
    void ListGroups(const std::vector<wechat::WxContact>& contacts);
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

    std::stop_source stopSource_;
    mutable std::mutex mutex_;  // the thread slots and phase_
    mutable std::condition_variable_any phaseChanged_;
    bool started_ = false;
    SessionPhase phase_ = SessionPhase::Idle;
    std::jthread loginThread_;
    std::jthread groupLoadingThread_;
    std::jthread monitorThread_;
};

}  // namespace kestrin::bot
