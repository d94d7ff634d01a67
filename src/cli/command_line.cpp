#include "cli/command_line.h"

#include <charconv>
#include <cmath>

#include "state/window_state.h"

namespace kestrin::cli {

CLI::App& AddGroup(CLI::App& root, const std::string& name, const std::string& description) {
    CLI::App* group = root.add_subcommand(name, description);
    group->require_subcommand(1);
    group->group("Groups");
    return *group;
}

CLI::App& AddCommand(CLI::App& group, const std::string& name, const std::string& description,
                     ChosenCommand& chosen, CommandRun run, CommandSetup setup) {
    CLI::App* command = group.add_subcommand(name, description);
    command->group("Commands");
    command->callback([&chosen, run = std::move(run), setup = std::move(setup)] {
        chosen.run = run;
        chosen.setup = setup;
    });
    return *command;
}

CLI::Option* AddPositional(CLI::App& command, const std::string& name, std::string& into,
                           const std::string& description) {
    return command.add_option(name, into, description)->required()->type_name("");
}

CLI::Option* AddRepeatedOption(CLI::App& command, const std::string& name, std::vector<std::string>& into,
                               const std::string& description, const std::string& valueName) {
    return command.add_option(name, into, description)->allow_extra_args(false)->type_name(valueName);
}

CLI::Option* AddSetOption(CLI::App& command, std::vector<std::string>& into) {
    const CLI::Validator control(
            [](std::string& value) {
                // The names and kinds of controls are the same in every WindowState.
                static const state::WindowState kControls;
                app::ControlOverrides scratch;
                return scratch.Add(value, kControls).errorText;
            },
            "");
    return AddRepeatedOption(command, "--set", into,
                             "Give a control of the window a value over the restored settings "
                             "(check boxes 1 or 0); repeatable",
                             "CONTROL=VALUE")
            ->check(control);
}

app::ControlOverrides OverridesOf(const std::vector<std::string>& values) {
    static const state::WindowState kControls;
    app::ControlOverrides overrides;
    // Each value passed the option's check already.
    for (const std::string& value : values) (void)overrides.Add(value, kControls);
    return overrides;
}

CLI::Validator WholeNumber(long long min) {
    return CLI::Validator(
            [min](std::string& text) {
                long long value = 0;
                const char* end = text.data() + text.size();
                const auto [at, error] = std::from_chars(text.data(), end, value);
                if (text.empty() || error != std::errc() || at != end)
                    return "a whole number is wanted, not " + text;
                if (value < min) return "the least is " + std::to_string(min) + ", not " + text;
                return std::string();
            },
            "");
}

CLI::Validator Seconds() {
    return CLI::Validator(
            [](std::string& text) {
                double value = 0;
                const char* end = text.data() + text.size();
                const auto [at, error] = std::from_chars(text.data(), end, value);
                if (text.empty() || error != std::errc() || at != end || !std::isfinite(value) || value < 0)
                    return "seconds (0 or more) are wanted, not " + text;
                return std::string();
            },
            "");
}

}  // namespace kestrin::cli
