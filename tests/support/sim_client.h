#pragma once
// kestrin's side of a running kestrin-sim: the config.ini the simulator wrote
// and an HTTP engine that trusts its CA.
#include <memory>

#include "net/http_engine.h"
#include "platform/config.h"
#include "support/sim_process.h"

namespace kestrin::testing {

inline platform::Config SimConfig(const SimProcess& sim) { return platform::Config::Load(sim.ConfigFile()); }

inline std::unique_ptr<net::HttpEngine> SimEngine(const platform::Config& config) {
    net::HttpEngineOptions options;
    options.extraCaFile = config.Get("ExtraCaFile");
    return std::make_unique<net::HttpEngine>(options);
}

}  // namespace kestrin::testing
