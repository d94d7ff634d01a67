#include "cli/cli_context.h"

#include <cstdio>
#include <iostream>
#include <mutex>

#include "net/engine_config.h"

namespace kestrin::cli {

CliContext::CliContext(std::filesystem::path dataDir, std::filesystem::path configFile)
    : dataDir_(std::move(dataDir)),
      configFile_(std::move(configFile)),
      seal_(platform::SecretSeal::DefaultKeyFile()),
      config_(platform::Config::Load(configFile_, seal_)),
      engine_(std::make_unique<net::HttpEngine>(net::EngineOptionsFromConfig(config_, dataDir_, &seal_))) {
    for (const auto& warning : config_.Warnings()) Error(warning);
    if (!engine_->SetupError().empty()) Error(engine_->SetupError());
}

void CliContext::Emit(const nlohmann::ordered_json& line) {
    // Invalid UTF-8 from a server must not abort the output of a whole run.
    const std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n';
    // Several threads print during a bot run; a line is never split.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << text << std::flush;
}

void CliContext::Error(std::string_view message) {
    std::cerr << message << '\n' << std::flush;
}

}  // namespace kestrin::cli
