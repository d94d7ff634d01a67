#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "data/clock.h"
#include "ilink/owner_channel.h"
#include "ilink/owner_store.h"

namespace kestrin::platform {
class SecretSeal;
}

namespace kestrin::app {

class App;

// The owner's channel beside the WeChat session (OwnerChannel=ilink in
// config.ini and an owner bound with `kestrinctl owner login`): the owner's
// commands answered from the App's state and actions, and alerts when the
// session is lost, a re-login waits for the phone or a new QR code, or a
// posting run ends. A watcher thread reads what the session and posting
// show (phases, the log box, the QR picture) so neither learns of it.
class OwnerLink {
public:
    // seal: the App's, which owner.data is sealed with.
    OwnerLink(App& app, platform::SecretSeal& seal);
    ~OwnerLink();
    OwnerLink(const OwnerLink&) = delete;
    OwnerLink& operator=(const OwnerLink&) = delete;

    // Starts the channel and the watcher when configured and bound; false
    // (with why, "" when simply not configured) otherwise.
    bool Start(std::string* why = nullptr);
    // Sends what the watcher still sees, gives the alerts a moment to leave,
    // then ends the threads.
    void Stop();

    bool Running() const { return channel_ != nullptr; }
    // owner.data and owner.cursor of the data directory.
    ilink::OwnerStore& Store() { return store_; }
    ilink::OwnerChannel* Channel() { return channel_.get(); }
    // The answer to one text of the owner.
    std::string Answer(const std::string& text);

    // How long Stop waits for alerts still leaving.
    void SetFlushTime(std::chrono::milliseconds time) { flushTime_ = time; }

private:
    void Watch(std::stop_token stop);
    void Look();  // one look at the session and posting
    std::string SessionText();

    App& app_;
    SystemClock clock_;
    ilink::OwnerStore store_;
    std::unique_ptr<ilink::OwnerChannel> channel_;
    std::chrono::milliseconds flushTime_{5000};

    std::mutex mutex_;  // what the watcher saw, read by the answers
    int lastPhase_ = -1;
    std::optional<std::chrono::system_clock::time_point> monitoringSince_;
    std::string lastError_;
    std::string lastQrUuid_;
    bool posting_ = false;
    std::uint64_t logVersion_ = 0, logEnd_ = 0;
    bool waitingForPhone_ = false;
    std::jthread watcher_;
};

}  // namespace kestrin::app
