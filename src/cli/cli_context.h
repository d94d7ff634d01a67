#pragma once
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "cli/json_user_interface.h"
#include "data/clock.h"

namespace kestrin::cli {

// Exit codes of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

inline constexpr const char* kNoSessionText = "没有可用的微信会话，请先运行 kestrinctl wx login";

// What a command asks of the run before its App is built.
struct RunSetup {
    app::AppOptions app;
    // The App's log lines and status texts as JSON lines ("event": "log" |
    // "status"), for the commands that run the chat bot.
    bool printLog = false;
};

// The one owner of a run: the App of the desktop program without a window
// (its data directory, configuration, seal, HTTP engine, clients and
// features), message boxes printed as JSON lines, and the stop that
// SIGINT/SIGTERM trigger. Built once in main, after the command line parsed.
class CliContext {
public:
    explicit CliContext(const RunSetup& setup);
    ~CliContext();

    app::App& App() { return *app_; }
    const std::filesystem::path& DataDir() const { return app_->DataDir(); }
    const platform::Config& Config() const { return app_->Config(); }
    const net::HttpEngine& Engine() const { return app_->Engine(); }
    // Triggered by SIGINT/SIGTERM so a long-poll ends at once.
    std::stop_token StopToken() const { return stop_.get_token(); }
    void RequestStop() { stop_.request_stop(); }

    // One JSON object per line on stdout, flushed at once; safe from any thread.
    static void Emit(const nlohmann::ordered_json& line);
    // A message on stderr.
    static void Error(std::string_view message);

private:
    SystemClock clock_;
    JsonLinesUserInterface ui_;
    std::unique_ptr<app::App> app_;
    std::stop_source stop_;
};

}  // namespace kestrin::cli
