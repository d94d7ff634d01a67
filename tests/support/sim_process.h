#pragma once
// Runs kestrin-sim for a test: a fresh state directory, a free port, and helpers
// that reach its /_sim/ control endpoints and journal over HTTPS with its CA.
// The one way a test starts the simulator: GoogleTest suites reach it through
// the fixtures of support/sim_fixture.h, the window's Qt suites hold one.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kestrin::testing {

struct HttpReply {
    int curlCode = -1;  // CURLcode; 0 when the exchange completed
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as received
    std::string body;
    bool Ok() const { return curlCode == 0; }
    std::string Header(const std::string& name) const;  // first match, case-insensitive
};

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts the simulator with --listen 127.0.0.1:0 --state-dir <temp> and the extra
    // flags, and waits for its "listening" line. False (see Error()) when it did not come up.
    bool Start(const std::vector<std::string>& extraArgs = {});
    // SIGTERM, then waits (SIGKILL after 10 s). True when it had been running and
    // ended on its own with exit code 0.
    bool Stop();
    const std::string& Error() const { return error_; }

    std::uint16_t Port() const { return port_; }
    const std::filesystem::path& StateDir() const { return stateDir_.Path(); }
    std::filesystem::path ConfigFile() const { return StateDir() / "config.ini"; }
    std::filesystem::path CaFile() const { return StateDir() / "ca.pem"; }
    // One key of config.ini ("" when missing).
    std::string ConfigValue(const std::string& key) const;
    // "https://" + host + ":" + PORT, e.g. Url("wx2.kestrin.localhost", "/path").
    std::string Url(const std::string& host, const std::string& pathAndQuery) const;

    // POST /_sim/<name> with a JSON body; the reply body parsed (null when not JSON).
    HttpReply Control(const std::string& name, const nlohmann::json& body = nlohmann::json::object()) const;
    nlohmann::json ControlJson(const std::string& name, const nlohmann::json& body = nlohmann::json::object()) const;
    // GET /_sim/issued: every ticket, token and session cookie handed out ("" on failure).
    std::string Issued() const;
    // GET /_sim/journal: one JSON object per request received, from entry since on.
    std::vector<nlohmann::json> Journal(std::size_t since = 0) const;
    // The journal's entries from `since` on whose target (path and query) holds `part`.
    std::vector<nlohmann::json> Requests(const std::string& part, std::size_t since = 0) const;
    // The journal's entries from `since` on whose path, without its query, is exactly `path`.
    std::vector<nlohmann::json> RequestsTo(const std::string& path, std::size_t since = 0) const;

    // Plain requests that trust the simulator's CA (libcurl resolves *.localhost itself).
    HttpReply Get(const std::string& url, const std::vector<std::string>& headers = {}) const;
    HttpReply Post(const std::string& url, const std::string& body, const std::vector<std::string>& headers = {}) const;
    HttpReply Send(const std::string& method, const std::string& url, const std::string& body,
                   const std::vector<std::string>& headers, long timeoutSeconds = 30) const;

private:
    TempDir stateDir_;
    std::unique_ptr<ChildProcess> child_;
    std::uint16_t port_ = 0;
    std::string error_;
};

}  // namespace kestrin::testing
