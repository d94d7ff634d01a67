#pragma once
#include <CLI/CLI.hpp>

#include "cli/command_line.h"

namespace kestrin::cli {

// The commands of "kestrinctl bot", each declared in its own file.
void AddBotRunCommand(CLI::App& bot, ChosenCommand& chosen);
void AddBotTryCommand(CLI::App& bot, ChosenCommand& chosen);

}  // namespace kestrin::cli
