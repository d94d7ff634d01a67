#pragma once
#include <functional>
#include <string>

#include "jinbao/jinbao_site.h"
#include "jinbao/router_source.h"
#include "platform/one_run_worker.h"

namespace kestrin::net {
class HttpEngine;
}
namespace kestrin::state {
class ActionTable;
class UserInterface;
class WindowState;
}  // namespace kestrin::state

namespace kestrin::posting {

struct StatisticsSettings {
    // Where a query that was cut short or refused is told ("" sink: nowhere).
    std::function<void(const std::string&)> log;
};

// The page "  订单查询  ": the summary line (from the statistics of the
// configured source: the web site's, or counted from the open platform's
// orders of the range) and the open platform's order list for the dates
// typed, both fetched on the feature's worker.
class Statistics {
public:
    Statistics(state::WindowState& state, state::UserInterface& ui, const jinbao::JinbaoSite& site,
               const jinbao::RouterSource& routers, StatisticsSettings settings);

    // orderQueryButton.
    void RegisterActions(state::ActionTable& actions);

    // The summary, then the order list, for the dates as they are now.
    void Query();
    void WaitIdle() { worker_.Wait(); }

private:
    void Summary(const std::string& start, const std::string& end, std::stop_token stop);
    void OrderList(const std::string& start, const std::string& end, std::stop_token stop);

    state::WindowState& state_;
    state::UserInterface& ui_;
    const jinbao::JinbaoSite& site_;
    const jinbao::RouterSource& routers_;
    const StatisticsSettings settings_;
    // Only the latest click matters: a newer query replaces one still waiting.
    platform::OneRunWorker worker_{platform::WhileBusy::QueueLatest};
};

}  // namespace kestrin::posting
