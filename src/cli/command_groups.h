#pragma once
// Each command group declares its commands on the root; main calls them all.
#include <CLI/CLI.hpp>

#include "cli/command_line.h"

namespace kestrin::cli {

void AddWxCommands(CLI::App& root, ChosenCommand& chosen);
void AddAuthCommands(CLI::App& root, ChosenCommand& chosen);
void AddDdkCommands(CLI::App& root, ChosenCommand& chosen);
void AddJinbaoCommands(CLI::App& root, ChosenCommand& chosen);
void AddBotCommands(CLI::App& root, ChosenCommand& chosen);
void AddPostCommands(CLI::App& root, ChosenCommand& chosen);
void AddOwnerCommands(CLI::App& root, ChosenCommand& chosen);

}  // namespace kestrin::cli
