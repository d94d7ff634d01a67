#pragma once
// A private kestrin-sim for one test, with the string-bodied controls the
// kestrinctl tests use, and kestrinctl runs against it.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kestrin::jinbao::testing {

class SimServer {
public:
    explicit SimServer(const std::vector<std::string>& extraArgs = {});
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // "" when the simulator is listening; otherwise why not.
    const std::string& Problem() const { return problem_; }
    std::filesystem::path ConfigFile() const { return process_.ConfigFile(); }
    kestrin::testing::SimProcess& Process() { return process_; }
    const kestrin::testing::SimProcess& Process() const { return process_; }

    // POST /_sim/PATH with a JSON body; the reply body ("" on failure).
    std::string Control(const std::string& path, const std::string& body = "{}") const;
    // GET /_sim/issued: every ticket, token and session cookie handed out ("" on failure).
    std::string Issued() const;
    // Every journal entry recorded so far.
    std::vector<nlohmann::json> Journal() const;
    // The journal entries of one path (the target without its query).
    std::vector<nlohmann::json> Requests(const std::string& path) const;

private:
    kestrin::testing::SimProcess process_;
    std::string problem_;
};

struct CliResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::vector<nlohmann::json> lines;  // stdout, one JSON object per line
};

// Runs kestrinctl with a data directory and key file of its own (kept across
// runs of one CliHome) against the simulator's config.ini.
class CliHome {
public:
    explicit CliHome(const SimServer& sim);
    CliResult Run(const std::vector<std::string>& args, const std::string& input = "",
                  const std::map<std::string, std::string>& environment = {}) const;
    // Starts kestrinctl so in `child`, for a run the test ends itself.
    bool Start(kestrin::testing::ChildProcess& child, const std::vector<std::string>& args,
               const std::string& input = "", const std::map<std::string, std::string>& environment = {}) const;
    std::filesystem::path DataDir() const { return dir_.Path() / "data"; }
    std::filesystem::path KeyFile() const { return dir_.Path() / "config" / "seal.key"; }

private:
    const SimServer& sim_;
    kestrin::testing::TempDir dir_;
};

}  // namespace kestrin::jinbao::testing
