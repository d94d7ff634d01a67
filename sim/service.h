#pragma once
// One simulated outside service. The router hands it the requests for its hosts
// (and the /_sim/ control requests the simulator does not answer itself).
#include <nlohmann/json.hpp>

#include "core/server.h"

namespace kestrin::sim {

class Service {
public:
    virtual ~Service() = default;
    // True when this service answered or took the request (it then owns the responder).
    virtual bool Handle(const Request& request, const ResponderPtr& responder) = 0;
    virtual void Reset() {}                                 // POST /_sim/reset
    virtual void Configure(const nlohmann::json& config) {  // POST /_sim/config: the whole body, take your own keys
        (void)config;
    }
    // Ends every live session as the server does when it signs the account
    // out (a fault of the soak runs); how many were live.
    virtual int LoseSessions() { return 0; }
    // Appends {"service","kind","value"} for every secret handed out so far
    // (tickets, tokens, session cookies), so a test can look for them where
    // they must not be stored in the clear.
    virtual void ListIssued(nlohmann::json& secrets) { (void)secrets; }
};

}  // namespace kestrin::sim
