#pragma once
#include "cli/cli_context.h"

namespace kestrin::cli {

// The subcommands of "kestrinctl bot", each in its own file; args start after
// the subcommand's name.
int BotRun(CliContext& context, const CommandArgs& args);

int BotTry(CliContext& context, const CommandArgs& args);

inline constexpr const char* kBotTryUsage =
        "bot try [--group NICKNAME] [--from USERNAME] [--set CONTROL=VALUE]... [--] TEXT";
inline constexpr const char* kBotRunUsage =
        "bot run [--set CONTROL=VALUE]... [--guide-group NICKNAME[=POSITION]]... [--qr-file PATH]";

}  // namespace kestrin::cli
