/*
 * Takes each request from the server and finds who answers it. TLS requests under /_sim/ go to
 * Control; the others pass the fault injector and the journal, then reach the first service that
 * accepts them through Dispatch. Both paths read routes_, which has no lock of its own, so
 * services belong in place before Start. Start makes the certificates, opens the server and then
 * publishes its ports, and Stop ends the server before the timers.
 */
#include "simulator.h"

#include <algorithm>

#include "core/certificates.h"

namespace kestrin::sim {

namespace {

Response JsonResponse(int status, const nlohmann::json& body) {
    return {status, {{"Content-Type", "application/json; charset=utf-8"}}, body.dump()};
}

}  // namespace

// The callback handed to faults_ adds up what the services' LoseSessions return. It reads routes_
// when called, so services added later are counted too.
Simulator::Simulator(const SimOptions& options)
    : options_(options),
      context_(options.stateDir, options.chatty),
      faults_(context_, [this] {
          int ended = 0;
          for (const auto& route : routes_) ended += route.service->LoseSessions();
          return ended;
      }) {
    // Started in the body, when routes_ exists as well: it is declared after faults_ and the
    // callback above reads it.
    if (options_.randomFaults) faults_.Random().Start(*options_.randomFaults);
}

// The server callback, the fault continuations and the timers can use this object from other
// threads, so they are ended before the members are destroyed.
Simulator::~Simulator() { Stop(); }

// The order of the calls matters: Dispatch and Control ask the services in this order, and the
// first to accept a request ends the search.
void Simulator::Add(std::shared_ptr<Service> service, std::vector<std::string> hosts) {
    routes_.push_back({std::move(service), std::move(hosts)});
}

// Returns false at the first step that fails. If only WriteConfig fails, the server is already
// running and stays so until Stop or the destructor.
bool Simulator::Start(std::string* error) {
    auto hostNames = SimContext::AllHostNames();
    auto files = CreateCertificates(options_.stateDir, hostNames, error);
    if (!files) return false;
    ServerOptions serverOptions;
    serverOptions.bindAddress = options_.bindAddress;
    serverOptions.httpsPort = options_.httpsPort;
    serverOptions.enableHttp = true;
    serverOptions.httpPort = options_.httpPort;
    serverOptions.certFile = files->serverCert;
    serverOptions.keyFile = files->serverKey;
    serverOptions.threads = options_.threads;
    server_ = std::make_unique<Server>(serverOptions,
                                       [this](const Request& request, const ResponderPtr& responder) {
                                           Handle(request, responder);
                                       });
    if (!server_->Start(error)) return false;
    // Read back from the running server because the ports in the options default to 0; the context
    // must know the real ones before the config is written.
    context_.SetPorts(server_->HttpsPort(), server_->HttpPort());
    return context_.WriteConfig(error);
}

// Works without a prior Start, when server_ is still null, and runs again from the destructor.
// Actions still waiting in the timers are dropped, not waited for.
void Simulator::Stop() {
    if (server_) server_->Stop();
    context_.GetTimers().Stop();
}

void Simulator::Handle(const Request& request, const ResponderPtr& responder) {
    // Control requests leave before the fault and journal steps, so no fault can hit them and
    // reading the journal adds nothing to it. Finding the prefix at position 0 is a starts-with
    // test.
    if (request.secure && request.Path().rfind("/_sim/", 0) == 0) return Control(request, responder);
    // Decided before recording, so that the journal entry can carry the fault's name; the name is
    // empty when there is none.
    auto fault = faults_.Decide(request);
    journal_.Record(request, context_.NowMillis(), fault ? fault->name : std::string());
    if (!fault) return Dispatch(request, responder);
    // The fault receives normal handling as a continuation. Request and responder are captured by
    // value, since the continuation may run after this call has returned.
    fault->run(responder, [this, request, responder] { Dispatch(request, responder); });
}

void Simulator::Dispatch(const Request& request, const ResponderPtr& responder) {
    const std::string host = request.HostName();
    // Control lives on the TLS port only; over plain HTTP it is just an unknown page.
    if (request.Path().rfind("/_sim/", 0) == 0)
        return responder->Send({404, {{"Content-Type", "text/html"}}, "<html><body><h1>404 Not Found</h1></body></html>"});
    // A matching host is not enough: a service that returns false passes the request on to the
    // next route. Returning true means it has taken over the responder.
    for (const auto& route : routes_) {
        bool serves = route.hosts.empty() || std::find(route.hosts.begin(), route.hosts.end(), host) != route.hosts.end();
        if (serves && route.service->Handle(request, responder)) return;
    }
    responder->Send({404, {{"Content-Type", "text/html"}}, "<html><body><h1>404 Not Found</h1></body></html>"});
}

// The order of the checks shapes the answers: first the GET endpoints, then a 405 for anything but
// POST, then the body, then the POST endpoints. An unknown path therefore gets 405 on GET and 404
// on POST, and services are offered only POST requests whose body is empty or valid JSON.
void Simulator::Control(const Request& request, const ResponderPtr& responder) {
    const std::string path = request.Path();
    if (path == "/_sim/journal" && request.method == "GET") {
        std::size_t since = 0;
        // stoul throws on text such as "abc" and on numbers out of range; since then stays 0, as
        // when the parameter is missing.
        try {
            if (auto text = request.QueryValue("since"); !text.empty()) since = std::stoul(text);
        } catch (const std::exception&) {
        }
        return responder->Send({200, {{"Content-Type", "application/x-ndjson; charset=utf-8"}}, journal_.Lines(since)});
    }
    if (path == "/_sim/issued" && request.method == "GET") {
        // The services are handed the same array in turn, so their entries end up in one list.
        nlohmann::json secrets = nlohmann::json::array();
        for (const auto& route : routes_) route.service->ListIssued(secrets);
        return responder->Send(JsonResponse(200, {{"secrets", std::move(secrets)}}));
    }
    if (path == "/_sim/fault" && request.method == "GET") return responder->Send(JsonResponse(200, faults_.Random().Stats()));
    if (request.method != "POST")
        return responder->Send(JsonResponse(405, {{"error", "control endpoints take POST"}}));

    nlohmann::json body = nlohmann::json::object();
    if (!request.body.empty()) {
        // Parsing without exceptions yields a discarded value for bad JSON. A null body is treated
        // like an empty one, as an object with no keys.
        body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded()) return responder->Send(JsonResponse(400, {{"error", "body is not JSON"}}));
        if (body.is_null()) body = nlohmann::json::object();
    }
    if (path == "/_sim/fault") {
        // "clear" goes before "random", and "random" before a single fault: a body with both
        // "clear": true and "random" only clears.
        if (body.value("clear", false)) {
            faults_.Clear();
            return responder->Send(JsonResponse(200, {{"ok", true}}));
        }
        if (body.contains("random")) {
            // Only a literal false stops the random faults; any other value, true included, has to
            // pass as settings.
            if (body["random"].is_boolean() && !body["random"].get<bool>()) {
                faults_.Random().Stop();
                return responder->Send(JsonResponse(200, {{"ok", true}}));
            }
            std::string error;
            auto settings = RandomFaultSettings::FromJson(body["random"], &error);
            if (!settings) return responder->Send(JsonResponse(400, {{"error", error}}));
            faults_.Random().Start(*settings);
            return responder->Send(JsonResponse(200, {{"ok", true}}));
        }
        std::string error;
        if (!faults_.Add(body, &error)) return responder->Send(JsonResponse(400, {{"error", error}}));
        return responder->Send(JsonResponse(200, {{"ok", true}}));
    }
    // Goes back to the state at startup, not to an idle one: random faults given in the options
    // are started again after the reset.
    if (path == "/_sim/reset") {
        faults_.Clear();
        faults_.Random().Reset();
        if (options_.randomFaults) faults_.Random().Start(*options_.randomFaults);
        journal_.Clear();
        context_.SetClockOffset(std::chrono::milliseconds(0));
        for (const auto& route : routes_) route.service->Reset();
        return responder->Send(JsonResponse(200, {{"ok", true}}));
    }
    if (path == "/_sim/config") {
        if (!body.is_object()) return responder->Send(JsonResponse(400, {{"error", "config must be an object"}}));
        // Fractions of a second count, so 1.5 becomes 1500 ms, and a value that is not a number is
        // ignored. The offset is set before the services see the object, so it stands even if one
        // of them then refuses it.
        if (body.contains("clockOffsetSeconds") && body["clockOffsetSeconds"].is_number())
            context_.SetClockOffset(std::chrono::milliseconds(
                    static_cast<std::int64_t>(body["clockOffsetSeconds"].get<double>() * 1000)));
        try {
            // Every service gets the whole object and picks its own part. An exception ends the
            // loop, and services configured before it keep their new settings.
            for (const auto& route : routes_) route.service->Configure(body);
        } catch (const std::exception& e) {
            return responder->Send(JsonResponse(400, {{"error", std::string("bad config: ") + e.what()}}));
        }
        return responder->Send(JsonResponse(200, {{"ok", true}}));
    }
    // Host names play no part here: a control request is offered to all services until one accepts
    // it.
    for (const auto& route : routes_)
        if (route.service->Handle(request, responder)) return;
    responder->Send(JsonResponse(404, {{"error", "unknown control endpoint " + path}}));
}

}  // namespace kestrin::sim
