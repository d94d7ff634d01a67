#pragma once
// Faults a test asks for: the next N requests on a path get a delay, a chosen
// reply, garbage, a cut body or a dropped connection instead of the real answer.
// Random faults (random_faults.h) come from here too, after the rules, so that
// every request the simulator serves passes one decision.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/server.h"
#include "random_faults.h"
#include "sim_context.h"

namespace kestrin::sim {

class FaultInjector {
public:
    // loseSessions ends every live session the services hold and says how many there were.
    FaultInjector(SimContext& context, std::function<int()> loseSessions)
        : context_(context), loseSessions_(std::move(loseSessions)) {}

    // {"path": "/cgi-bin/mmwebwx-bin/synccheck" (exact, or a prefix ending in "*"),
    //  "host": optional host name, "count": 1, "delayMs": 0,
    //  "action": "reply" | "garbage" | "truncate" | "close" | "pass" (delay only) |
    //            "lose-session" (every live session ends, then the request is served),
    //  "status": 200, "body": "...", "headers": {"Name": "value"...}, "bytes": cut point}
    bool Add(const nlohmann::json& spec, std::string* error);
    void Clear();  // rules and random faults; the random counts stay
    RandomFaults& Random() { return random_; }

    // What happens to one request, decided before anything is served: a rule
    // that matches, else a random fault, else nothing. A session loss has
    // already ended the sessions when this returns.
    struct Decision {
        std::string name;  // the rule's action or the random fault's kind
        std::function<void(const ResponderPtr&, std::function<void()>)> run;
    };
    std::optional<Decision> Decide(const Request& request);

private:
    struct Rule {
        std::string path, host, action, body;
        int remaining = 1, delayMs = 0, status = 200;
        std::vector<Header> headers;
        std::size_t bytes = 0;
        bool bytesGiven = false;
    };
    void Fire(const Rule& rule, const ResponderPtr& responder, const std::function<void()>& pass);
    void Later(int delayMs, std::function<void()> action);

    SimContext& context_;
    std::function<int()> loseSessions_;
    std::mutex mutex_;
    std::vector<Rule> rules_;
    RandomFaults random_;
};

}  // namespace kestrin::sim
