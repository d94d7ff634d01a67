#pragma once
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "jinbao/router_source.h"
#include "platform/one_run_worker.h"

namespace kestrin::state {
class ActionTable;
class UserInterface;
class WindowState;
}  // namespace kestrin::state

namespace kestrin::bot {

// The list of the user's promotion positions behind pidCombo and
// groupPidCombo, as the settings load, the authorization, the session driver
// and refreshPidsButton ask for it.
class PositionList {
public:
    virtual ~PositionList() = default;
    // Lists the positions on the calling thread; a stopped run changes nothing.
    virtual void Refresh(std::stop_token stop) = 0;
    // The same on the list's own worker; false (nothing started) while a
    // refresh is still under way.
    virtual bool StartRefresh() = 0;
};

// The choice among listed positions that the command line made ("--set
// pidCombo=NAME"); the problems come back as one text each.
class PositionChoice {
public:
    virtual ~PositionChoice() = default;
    virtual std::vector<std::string> ApplyPositions(state::WindowState& window) const = 0;
};

// The position list over the open platform: fills both combos, selects the
// first of each (or the command line's choice), keeps the account's id
// prefix and shows what went wrong.
class PromotionPositions final : public PositionList {
public:
    PromotionPositions(const jinbao::RouterSource& routers, state::WindowState& window, state::UserInterface& ui,
                       const PositionChoice& choice, std::function<void(const std::string&)> log = {});

    // refreshPidsButton.
    void RegisterActions(state::ActionTable& actions);

    void Refresh(std::stop_token stop) override;
    bool StartRefresh() override;

    // The account part of every promotion position id; written only by a
    // refresh, read from any thread.
    std::string PidPrefix() const;

    void RequestStop() { worker_.RequestStop(); }
    void Wait() const { worker_.Wait(); }

private:
    const jinbao::RouterSource& routers_;
    state::WindowState& window_;
    state::UserInterface& ui_;
    const PositionChoice& choice_;
    std::function<void(const std::string&)> log_;  // the command line's choice that did not apply
    mutable std::mutex prefixMutex_;
    std::string pidPrefix_;
    std::mutex refreshMutex_;  // one refresh at a time, whoever started it
    platform::OneRunWorker worker_;
};

}  // namespace kestrin::bot
