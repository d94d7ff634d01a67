#pragma once
#include "platform/one_run_worker.h"
#include "services/link_resolver.h"
#include "state/action_table.h"

namespace kestrin::state {
class WindowState;
}

namespace kestrin::posting {

// linkCheckButton: on a worker of its own, reads the position id that the
// link of linkCheckUrlEdit redirects to into linkCheckPidEdit.
class LinkCheck {
public:
    LinkCheck(state::WindowState& window, const net::HttpEngine& engine) : window_(window), resolver_(engine) {}

    // false while a check is still under way (the click does nothing).
    bool Start();
    void RegisterActions(state::ActionTable& actions);
    void RequestStop() { worker_.RequestStop(); }
    void Wait() const { worker_.Wait(); }

private:
    state::WindowState& window_;
    const services::LinkResolver resolver_;
    platform::OneRunWorker worker_;
};

}  // namespace kestrin::posting
