#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "cli/cli_context.h"
#include "cli/json_user_interface.h"
#include "data/clock.h"

namespace kestrin::cli {

// The App of the desktop program without a window, for the bot commands: the
// same data directory and configuration, message boxes, log lines and status
// texts printed as JSON lines ("event": "message" | "log" | "status").
class HeadlessApp {
public:
    // startSession false: no WeChat login (commands that only run the bot's logic).
    explicit HeadlessApp(CliContext& context, bool startSession = true);
    app::App& App() { return *app_; }
    CliContext& Context() { return context_; }

private:
    CliContext& context_;
    SystemClock clock_;
    JsonLinesUserInterface ui_;
    std::unique_ptr<app::App> app_;
};

}  // namespace kestrin::cli
