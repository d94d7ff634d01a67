#pragma once
// kestrin's side of a running kestrin-sim: the config.ini the simulator wrote
// and an HTTP engine that trusts its CA.
#include <filesystem>
#include <fstream>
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

// The Jinbao web site as the goods and orders source (JinbaoSource=web), for
// the tests of its requests and its login: appended to a config.ini.
inline constexpr const char* kJinbaoWebSourceLine = "\r\nJinbaoSource=web\r\n";
inline void UseJinbaoWebSource(const std::filesystem::path& configFile) {
    std::ofstream(configFile, std::ios::app | std::ios::binary) << kJinbaoWebSourceLine;
}
// A copy of configFile in dir with the web site as the source; its path.
inline std::filesystem::path WebSourceConfigCopy(const std::filesystem::path& configFile,
                                                 const std::filesystem::path& dir) {
    const std::filesystem::path copy = dir / "config-web.ini";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(configFile, copy, std::filesystem::copy_options::overwrite_existing);
    UseJinbaoWebSource(copy);
    return copy;
}

}  // namespace kestrin::testing
