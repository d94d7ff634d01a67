#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "bot/session_events.h"
#include "data/clock.h"
#include "ilink/owner_channel.h"
#include "ilink/owner_store.h"
#include "posting/posting_events.h"

namespace kestrin::platform {
class SecretSeal;
}

namespace kestrin::app {

class App;
class OwnerLink;

// Where the session driver and posting tell what happens, for the owner
// link (which comes and goes with its channel) and, for posting, the
// observer the App was given. Lives as long as the driver and posting do.
class OwnerEvents final : public bot::SessionEvents, public posting::PostingObserver {
public:
    explicit OwnerEvents(posting::PostingObserver* next = nullptr) : next_(next) {}
    // null detaches; returns once no call to the last link is under way.
    void Attach(OwnerLink* link);

    void SessionLost() override;
    void WaitingForPhone() override;
    void NewQrCode(const std::string& picture) override;
    void LoggedIn() override;
    void ReloginRefused(const std::string& why) override;
    // The platform authorization failed to renew or nears its end (the log's line).
    void TokenTrouble(const std::string& line);

    void Sent(const posting::SendRecord& record) override;
    void StatusChanged(std::uint64_t rowId, const std::string& goodsId, std::string_view status) override;
    void Paused(std::int64_t milliseconds) override;
    void TickDone() override;
    void Stopped(posting::PostingStop reason) override;

private:
    template <typename Call>
    void ToLink(Call&& call);

    posting::PostingObserver* const next_;
    std::mutex mutex_;
    OwnerLink* link_ = nullptr;
};

// The owner's channel beside the WeChat session (OwnerChannel=ilink in
// config.ini and an owner bound with `kestrinctl owner login` or the
// window's bindOwnerButton, WindowOwnerBinding): the owner's
// commands answered from the App's state and actions, and alerts when the
// session is lost, a re-login waits for the phone or a new QR code, or a
// posting run ends, as the driver and posting tell of them (OwnerEvents).
class OwnerLink {
public:
    // seal: the App's, which owner.data is sealed with.
    OwnerLink(App& app, platform::SecretSeal& seal, OwnerEvents& events);
    ~OwnerLink();
    OwnerLink(const OwnerLink&) = delete;
    OwnerLink& operator=(const OwnerLink&) = delete;

    // Starts the channel when configured and bound, and no other process of
    // the data directory runs it (owner.lock). NotConfigured with no text
    // when OwnerChannel is off; else the reason it did not start.
    Outcome Start();
    // What the last Start gave.
    Outcome LastStart() const { return lastStart_; }
    // Gives the alerts a moment to leave (SetFlushTime), tells the server
    // the bot is going (notifystop) and ends the threads.
    void Stop();
    // Stop, returning after `limit` at the latest (what is left then is the
    // process's exit's to end): the window's close.
    void StopWithin(std::chrono::milliseconds limit);

    bool Running() const { return channel_ != nullptr; }
    // owner.data and owner.cursor of the data directory.
    ilink::OwnerStore& Store() { return store_; }
    ilink::OwnerChannel* Channel() { return channel_.get(); }
    // The answer to one text of the owner.
    std::string Answer(const std::string& text);

    // How long Stop waits for alerts still leaving.
    void SetFlushTime(std::chrono::milliseconds time) { flushTime_ = time; }
    // How long an owner's command waits for the window's thread to run it.
    void SetCommandWait(std::chrono::milliseconds time) { commandWait_ = time; }
    // What 开始发单 answers in place of running the button, for a run whose
    // posting ends with it (`post run`); "" runs the button. Set before Start.
    void SetStartPostingAnswer(std::string answer) { startPostingAnswer_ = std::move(answer); }
    // What 停止发单 answers (and does) while nothing posts, for a run whose
    // posting is still to begin (`post run` opening its session); unset, the
    // answer is that nothing posts. Set before Start.
    void SetStopBeforePosting(std::function<std::string()> answer) { stopBeforePosting_ = std::move(answer); }

    // From OwnerEvents, on the driver's and posting's threads.
    void OnSessionLost();
    void OnWaitingForPhone();
    void OnNewQrCode(const std::string& picture);
    void OnLoggedIn();
    void OnReloginRefused(const std::string& why);
    void OnTokenTrouble(const std::string& line);
    void OnPostingStopped(posting::PostingStop reason);

private:
    Outcome StartChannel();
    void Alert(std::string text, std::string picture = {});
    // The status label and the latest error line of the log box, every second.
    void Refresh(std::stop_token stop);
    void Look();
    std::string SessionText();
    std::string PostingText();
    std::string AuthorizationText();
    // A button's action run where the window runs its actions; the answer
    // is what after(…) says of it, or why it did not run in time.
    std::string RunAction(const std::string& name, std::function<std::string()> after);

    App& app_;
    OwnerEvents& events_;
    SystemClock clock_;
    ilink::OwnerStore store_;
    std::mutex stopMutex_;
    std::mutex channelMutex_;  // channel_ between the events and Stop
    std::unique_ptr<ilink::OwnerChannel> channel_;
    int lockFd_ = -1;  // owner.lock, flocked while the channel runs
    Outcome lastStart_ = Outcome::Failure(FailureKind::NotConfigured, "");
    std::chrono::milliseconds flushTime_{5000};
    std::chrono::milliseconds commandWait_{10000};
    std::string startPostingAnswer_;
    std::function<std::string()> stopBeforePosting_;
    std::atomic<bool> stopping_{false};
    // Read by the commands queued to the window's thread, which may outlive this.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

    std::mutex mutex_;  // what the events and the log told, read by the answers
    std::optional<std::chrono::system_clock::time_point> monitoringSince_;
    std::string lastError_;
    std::uint64_t logVersion_ = 0, logEnd_ = 0;
    bool waitingForPhone_ = false;
    std::jthread refresher_;
};

}  // namespace kestrin::app
