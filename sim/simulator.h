#pragma once
// kestrin-sim as a whole: the server, the journal, the fault injector, the
// /_sim/ control endpoints and the router from host name to simulated service.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/server.h"
#include "fault_injector.h"
#include "journal.h"
#include "service.h"
#include "sim_context.h"

namespace kestrin::sim {

struct SimOptions {
    std::string bindAddress = "127.0.0.1";
    std::uint16_t httpsPort = 0, httpPort = 0;
    std::filesystem::path stateDir;
    bool chatty = false;
    int threads = 2;
    std::optional<RandomFaultSettings> randomFaults;  // on from the start when given
};

class Simulator {
public:
    explicit Simulator(const SimOptions& options);
    ~Simulator();

    SimContext& Context() { return context_; }
    // The service answers requests whose Host names one of hosts (any host when empty),
    // and is offered the /_sim/ control requests the simulator does not answer itself.
    void Add(std::shared_ptr<Service> service, std::vector<std::string> hosts);

    // Certificates, listening sockets, config.ini; true once connections are accepted.
    bool Start(std::string* error);
    void Stop();

private:
    void Handle(const Request& request, const ResponderPtr& responder);
    void Dispatch(const Request& request, const ResponderPtr& responder);
    void Control(const Request& request, const ResponderPtr& responder);

    struct Route {
        std::shared_ptr<Service> service;
        std::vector<std::string> hosts;
    };

    SimOptions options_;
    SimContext context_;
    Journal journal_;
    FaultInjector faults_;
    std::vector<Route> routes_;
    std::unique_ptr<Server> server_;
};

}  // namespace kestrin::sim
