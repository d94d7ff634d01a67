#pragma once
#include <functional>
#include <string>

#include "platform/one_run_worker.h"
#include "state/action_table.h"

namespace kestrin::net {
class HttpEngine;
}
namespace kestrin::platform {
class Config;
}
namespace kestrin::state {
class UserInterface;
class WindowState;
}  // namespace kestrin::state

namespace kestrin::app {

class OwnerLink;

// bindOwnerButton: binds the owner's WeChat to a bot of WeChat's bot API from
// the window, as `kestrinctl owner login` does from the terminal. The
// binding long-polls on a worker of its own; OwnerBindWindow shows its QR
// code (ownerBindQrPicture, drawn from the address the code stands for) and
// how it stands (ownerBindStatusLabel), and closing that window ends it. A
// new bot is saved to owner.data and, with OwnerChannel=ilink, the owner's
// channel starts on it (a channel running on the bot before is stopped first).
class WindowOwnerBinding {
public:
    struct Parts {
        state::WindowState& window;
        state::UserInterface& ui;
        const platform::Config& config;
        const net::HttpEngine& engine;
        OwnerLink& link;
        std::function<void(const std::string&)> log;
    };
    explicit WindowOwnerBinding(Parts parts);

    // bindOwnerButton.
    void RegisterActions(state::ActionTable& actions);
    // The button: opens the window and starts a binding, or brings the
    // window forward while one is under way (false then).
    bool Start();
    // OwnerBindWindow was closed: the binding under way ends.
    void WindowClosed() { worker_.StopCurrentRun(); }
    bool Running() const { return worker_.Running(); }
    void RequestStop() { worker_.RequestStop(); }
    void Wait() const { worker_.Wait(); }

    // Pixels per QR module of ownerBindQrPicture.
    static constexpr int kQrModulePixels = 5;

private:
    void Bind(std::stop_token stop);
    void Say(const std::string& status);
    // A new bot is bound: kept, and the channel started on it.
    void Bound(bool fresh);

    Parts parts_;
    platform::OneRunWorker worker_;  // last: its run uses the members above
};

}  // namespace kestrin::app
