// kestrinctl: the command line over Kestrin's core. JSON lines on stdout,
// errors on stderr; exit 0 ok, 1 failed, 2 usage.
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/cli_context.h"
#include "cli/command_groups.h"
#include "cli/command_line.h"
#include "data/version_option.h"

namespace {

using kestrin::cli::kExitOk;
using kestrin::cli::kExitUsage;

constexpr const char* kDescription =
        "kestrinctl: the command line over Kestrin's core. JSON lines on stdout, errors on stderr; "
        "exit 0 ok, 1 failed, 2 usage.";
constexpr const char* kFooter =
        "Global options (--data-dir, --config, --version) go before the group: after it they are errors.\n"
        "Every group and command takes --help. `--` ends the options of a command, so a TEXT that begins\n"
        "with '-' follows it: kestrinctl wx send-text TO -- --help sends the text \"--help\".";

// The command the parse stopped in, and its words ("kestrinctl wx send-text").
const CLI::App* DeepestCommand(const CLI::App& root, std::string& words) {
    const CLI::App* at = &root;
    words = root.get_name();
    for (;;) {
        const auto chosen = at->get_subcommands();
        if (chosen.empty()) return at;
        at = chosen.front();
        words += ' ' + at->get_name();
    }
}

int ParseExit(const CLI::App& root, const CLI::Formatter& formatter, const CLI::ParseError& error) {
    if (dynamic_cast<const CLI::CallForVersion*>(&error)) {
        std::cout << kestrin::VersionLine("kestrinctl");
        return kExitOk;
    }
    if (dynamic_cast<const CLI::Success*>(&error)) return root.exit(error);  // --help
    std::string words;
    const CLI::App* command = DeepestCommand(root, words);
    const std::vector<std::string> unused = command->remaining();
    std::string message = error.what();
    // A group missing its command: name what stood in its place.
    if (dynamic_cast<const CLI::RequiredError*>(&error) && command->get_require_subcommand_min() > 0) {
        if (!unused.empty() && unused.front().rfind('-', 0) != 0)
            message = "no command " + unused.front() + " in " + words;
        else
            message = words + " wants a command";
    }
    std::cerr << "kestrinctl: " << message << '\n';
    for (const std::string& arg : root.remaining(true))
        for (const char* global : {"--data-dir", "--config", "--version"})
            if (arg == global || arg.rfind(std::string(global) + "=", 0) == 0)
                std::cerr << "kestrinctl: " << global << " goes before the group\n";
    std::cerr << formatter.make_usage(command, words) << "Run '" << words << " --help' for more.\n";
    return kExitUsage;
}

// Signals are turned into a stop request by a watcher thread, since nothing
// but async-signal-safe calls may run inside a handler.
sigset_t BlockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App root(kDescription, "kestrinctl");
    const auto formatter = std::make_shared<CLI::Formatter>();
    root.formatter(formatter);
    formatter->label("Usage", "usage");
    formatter->label("SUBCOMMAND", "COMMAND");
    formatter->label("Subcommands", "Commands");
    formatter->column_width(34);
    root.footer(kFooter);
    root.set_version_flag("--version", std::string(), "Print \"kestrinctl VERSION\" and exit");
    std::string dataDirArg, configArg;
    root.add_option("--data-dir", dataDirArg,
                    "The data directory (else $KESTRIN_DATA_DIR, else $XDG_DATA_HOME/kestrin)")
            ->type_name("DIR");
    root.add_option("--config", configArg, "The configuration file (else config.ini in the data directory)")
            ->type_name("FILE");
    root.require_subcommand(1);

    kestrin::cli::ChosenCommand chosen;
    kestrin::cli::AddWxCommands(root, chosen);
    kestrin::cli::AddAuthCommands(root, chosen);
    kestrin::cli::AddDdkCommands(root, chosen);
    kestrin::cli::AddJinbaoCommands(root, chosen);
    kestrin::cli::AddBotCommands(root, chosen);
    kestrin::cli::AddPostCommands(root, chosen);
    kestrin::cli::AddOwnerCommands(root, chosen);
    try {
        root.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return ParseExit(root, *formatter, error);
    }
    if (!chosen.run) return kExitUsage;

    std::optional<std::filesystem::path> dataDir, config;
    if (root.count("--data-dir")) dataDir = dataDirArg;
    if (root.count("--config")) config = configArg;

    sigset_t stopSignals = BlockStopSignals();
    kestrin::cli::RunSetup setup;
    setup.app.dataDir = dataDir;
    setup.app.configFile = config;
    setup.app.startSession = false;  // only `bot run` keeps a WeChat session
    if (chosen.setup) chosen.setup(setup);
    kestrin::cli::CliContext context(setup);

    std::jthread signalWatcher([&context, stopSignals](std::stop_token) {
        int signal = 0;
        if (sigwait(&stopSignals, &signal) == 0) context.RequestStop();
    });

    const int code = chosen.run(context);

    // Wake the watcher so the process can end.
    pthread_kill(signalWatcher.native_handle(), SIGTERM);
    return code;
}
