#pragma once
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/http_engine.h"
#include "platform/config.h"
#include "platform/secret_seal.h"

namespace kestrin::cli {

// Exit codes of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// What every command runs with: the data directory, the configuration, the
// seal of stored secrets and the one HTTP engine. Built once in main.
class CliContext {
public:
    CliContext(std::filesystem::path dataDir, std::filesystem::path configFile);

    const std::filesystem::path& DataDir() const { return dataDir_; }
    const std::filesystem::path& ConfigFilePath() const { return configFile_; }
    const platform::Config& Config() const { return config_; }
    platform::SecretSeal& Seal() { return seal_; }
    const net::HttpEngine& Engine() const { return *engine_; }
    // Triggered by SIGINT/SIGTERM so a long-poll ends at once.
    std::stop_token StopToken() const { return stop_.get_token(); }
    void RequestStop() { stop_.request_stop(); }

    // One JSON object per line on stdout, flushed at once; safe from any thread.
    static void Emit(const nlohmann::ordered_json& line);
    // A message on stderr.
    static void Error(std::string_view message);

private:
    std::filesystem::path dataDir_;
    std::filesystem::path configFile_;
    platform::SecretSeal seal_;
    platform::Config config_;
    std::unique_ptr<net::HttpEngine> engine_;
    std::stop_source stop_;
};

}  // namespace kestrin::cli
