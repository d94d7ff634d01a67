#pragma once
// Random faults for soak runs: a share of all requests, drawn from a seeded
// generator, gets a delay, a 5xx, garbage, a cut body or a dropped connection,
// and a (usually much smaller) share first ends every WeChat session. The same
// seed over the same sequence of requests draws the same faults.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrin::sim {

struct RandomFaultSettings {
    double rate = 0;         // 0..1: share of requests that get one of `kinds`
    double sessionLoss = 0;  // 0..1: share of requests that end the live sessions first
    std::uint64_t seed = 1;
    std::vector<std::string> kinds = AllKinds();
    int delayMinMs = 50, delayMaxMs = 3000;

    static std::vector<std::string> AllKinds() { return {"delay", "5xx", "garbage", "truncate", "close"}; }
    // {"rate", "sessionLoss", "seed", "kinds": [...], "delayMs": [min, max]}; missing keys keep
    // their defaults. nullopt (and *error) when a value is of the wrong type or out of range.
    static std::optional<RandomFaultSettings> FromJson(const nlohmann::json& spec, std::string* error);
    nlohmann::json ToJson() const;
};

// One drawn fault. kind "session" asks for the sessions to end before the
// request is served; "delay" serves it late.
struct RandomFault {
    std::string kind;
    int delayMs = 0;
    int status = 200;
    std::string body;
    std::size_t sentBytes = std::string::npos;  // "truncate": body bytes put on the wire
};

class RandomFaults {
public:
    void Start(const RandomFaultSettings& settings);
    void Stop();  // no more faults; the counts stay
    void Reset();  // stopped, counts zeroed
    std::optional<RandomFault> Draw();
    // A drawn fault that had nothing to act on (a session loss with no live session).
    void Uncount(const std::string& kind);
    // {"on", "settings", "requests", "injected": {kind: n}, "total"}
    nlohmann::json Stats() const;

private:
    RandomFault Make(const std::string& kind);
    int Between(int low, int high);

    mutable std::mutex mutex_;
    std::optional<RandomFaultSettings> settings_;
    std::mt19937_64 random_;
    std::uint64_t requests_ = 0;
    std::map<std::string, std::uint64_t> injected_;
};

}  // namespace kestrin::sim
