#pragma once
// The pieces every command group of kestrinctl declares its commands with.
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/control_overrides.h"
#include "cli/cli_context.h"

namespace kestrin::cli {

// What a command does once the context exists (after the whole command line
// parsed, so a usage error never starts anything).
using CommandRun = std::function<int(CliContext&)>;

// What a command changes in the run's setup before the App is built (the
// session driver on, an observer of posting, the log printed).
using CommandSetup = std::function<void(RunSetup&)>;

// Filled by the command the command line names.
struct ChosenCommand {
    CommandRun run;
    CommandSetup setup;
};

// A group ("wx", "ddk", ...) of the root; it wants exactly one command.
CLI::App& AddGroup(CLI::App& root, const std::string& name, const std::string& description);

// One command of a group: when the parse ends on it, `chosen` gets `run`
// and `setup`. Its options and positionals are added to the returned App.
CLI::App& AddCommand(CLI::App& group, const std::string& name, const std::string& description,
                     ChosenCommand& chosen, CommandRun run, CommandSetup setup = {});

// A required positional ("TO", "TEXT").
CLI::Option* AddPositional(CLI::App& command, const std::string& name, std::string& into,
                           const std::string& description);

// An option given once per value and repeatable ("--group A --group B");
// each occurrence takes exactly one value, so positionals that follow stay
// positionals.
CLI::Option* AddRepeatedOption(CLI::App& command, const std::string& name, std::vector<std::string>& into,
                               const std::string& description, const std::string& valueName);

// "--set CONTROL=VALUE", repeatable; each value is checked against the
// window's controls while parsing.
CLI::Option* AddSetOption(CLI::App& command, std::vector<std::string>& into);
// The checked --set values as overrides.
app::ControlOverrides OverridesOf(const std::vector<std::string>& values);

// A whole decimal number (no base, blanks or fraction) at least `min`.
CLI::Validator WholeNumber(long long min);
// Seconds: a finite decimal number, 0 or more.
CLI::Validator Seconds();

}  // namespace kestrin::cli
