// kestrinctl: the command line over Kestrin's core. JSON lines on stdout,
// errors on stderr; exit 0 ok, 1 failed, 2 usage.
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_context.h"
#include "platform/data_dir.h"
#include "data/version_option.h"

namespace {

using kestrin::cli::kExitUsage;

int Usage() {
    std::cerr << "usage: kestrinctl [--data-dir DIR] [--config FILE] GROUP COMMAND [ARGS...]\n";
    for (const auto& group : kestrin::cli::RegisteredGroups())
        std::cerr << "  " << group.usage << '\n';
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
    if (kestrin::AsksForVersion(argc, argv)) {
        std::cout << kestrin::VersionLine("kestrinctl");
        return 0;
    }
    std::optional<std::filesystem::path> dataDirArg, configArg;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto takeValue = [&](std::optional<std::filesystem::path>& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (arg == "--data-dir") {
            if (!takeValue(dataDirArg)) return Usage();
        } else if (arg.rfind("--data-dir=", 0) == 0) {
            dataDirArg = arg.substr(std::strlen("--data-dir="));
        } else if (arg == "--config") {
            if (!takeValue(configArg)) return Usage();
        } else if (arg.rfind("--config=", 0) == 0) {
            configArg = arg.substr(std::strlen("--config="));
        } else if (arg == "-h" || arg == "--help") {
            return Usage();
        } else {
            rest.push_back(std::move(arg));
        }
    }
    if (rest.empty()) return Usage();

    const kestrin::cli::RegisteredGroup* group = nullptr;
    for (const auto& g : kestrin::cli::RegisteredGroups())
        if (g.name == rest.front()) group = &g;
    if (!group) return Usage();

    sigset_t stopSignals = BlockStopSignals();
    auto dataDir = kestrin::platform::ResolveDataDir(dataDirArg);
    kestrin::cli::CliContext context(dataDir, kestrin::platform::ConfigFile(dataDir, configArg));

    std::jthread signalWatcher([&context, stopSignals](std::stop_token) {
        int signal = 0;
        if (sigwait(&stopSignals, &signal) == 0) context.RequestStop();
    });

    rest.erase(rest.begin());
    int code = group->run(context, rest);

    // Wake the watcher so the process can end.
    pthread_kill(signalWatcher.native_handle(), SIGTERM);
    return code;
}
