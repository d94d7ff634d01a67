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

// Reads "--set CONTROL=VALUE" / "--set=CONTROL=VALUE" at args[*index] into
// the overrides, advancing *index past what it used. Returns false when the
// argument is not --set; sets *error when it is but is wrong.
bool TakeSetOption(const CommandArgs& args, std::size_t* index, app::ControlOverrides& overrides,
                   std::string* error);

// Reads "--NAME VALUE" or "--NAME=VALUE" at args[*index]; false when the
// argument is another one. A missing value sets *error.
bool TakeOption(const CommandArgs& args, std::size_t* index, const std::string& name, std::string* value,
                std::string* error);

// Prints the usage line of a bot command on stderr; returns kExitUsage.
int BotUsage(const std::string& usage, const std::string& problem = {});

}  // namespace kestrin::cli
