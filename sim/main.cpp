// kestrin-sim: a loopback simulator of every outside service Kestrin talks to.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "data/version_option.h"
#include "platform_services.h"
#include "simulator.h"
#include "wechat_service.h"

namespace {

int Usage(const std::string& problem) {
    std::cerr << "kestrin-sim: " << problem << "\n"
              << "usage: kestrin-sim --listen 127.0.0.1:PORT --state-dir DIR [--auto-login SECONDS]\n"
              << "                   [--chatty] [--long-poll SECONDS] [--http-port PORT] [--threads N]\n"
              << "                   [--fault-rate SHARE] [--session-loss SHARE] [--fault-seed N]\n";
    return 2;
}

bool ParsePort(const std::string& text, std::uint16_t* port) {
    try {
        std::size_t used = 0;
        unsigned long value = std::stoul(text, &used);
        if (used != text.size() || value > 65535) return false;
        *port = static_cast<std::uint16_t>(value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ParseNonNegative(const std::string& text, double* seconds) {
    try {
        std::size_t used = 0;
        *seconds = std::stod(text, &used);
        return used == text.size() && *seconds >= 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrin::sim;
    if (kestrin::AsksForVersion(argc, argv)) {
        std::cout << kestrin::VersionLine("kestrin-sim");
        return 0;
    }
    SimOptions options;
    WeChatOptions wechat;
    bool listenGiven = false;
    nlohmann::json faults = nlohmann::json::object();
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (flag == "--listen") {
            std::string value = next();
            auto colon = value.rfind(':');
            if (colon == std::string::npos || !ParsePort(value.substr(colon + 1), &options.httpsPort))
                return Usage("--listen wants ADDRESS:PORT");
            options.bindAddress = value.substr(0, colon);
            listenGiven = true;
        } else if (flag == "--state-dir") {
            options.stateDir = next();
        } else if (flag == "--auto-login") {
            double seconds = 0;
            if (!ParseNonNegative(next(), &seconds)) return Usage("--auto-login wants SECONDS");
            wechat.autoLoginSeconds = seconds;
        } else if (flag == "--long-poll") {
            double seconds = 0;
            if (!ParseNonNegative(next(), &seconds)) return Usage("--long-poll wants SECONDS");
            wechat.longPollSeconds = seconds;
        } else if (flag == "--http-port") {
            if (!ParsePort(next(), &options.httpPort)) return Usage("--http-port wants PORT");
        } else if (flag == "--threads") {
            options.threads = std::atoi(next().c_str());
            if (options.threads < 1) return Usage("--threads wants a positive number");
        } else if (flag == "--fault-rate" || flag == "--session-loss") {
            double share = 0;
            if (!ParseNonNegative(next(), &share) || share > 1) return Usage(flag + " wants a share from 0 to 1");
            faults[flag == "--fault-rate" ? "rate" : "sessionLoss"] = share;
        } else if (flag == "--fault-seed") {
            const std::string text = next();
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
                return Usage("--fault-seed wants a number");
            faults["seed"] = std::stoull(text);
        } else if (flag == "--chatty") {
            options.chatty = true;
        } else {
            return Usage("unknown argument " + flag);
        }
    }
    if (!listenGiven || options.stateDir.empty()) return Usage("--listen and --state-dir are required");
    if (!faults.empty()) {
        std::string error;
        options.randomFaults = RandomFaultSettings::FromJson(faults, &error);
        if (!options.randomFaults) return Usage(error);
    }

    // Signals are taken by sigwait below, so every thread started later blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Simulator simulator(options);
    SimContext& context = simulator.Context();
    simulator.Add(std::make_shared<WeChatService>(context, wechat), WeChatService::Hosts());
    // Platform services (open platform, token, Jinbao web, Turing, short link, pages, pictures):
    for (auto& service : MakePlatformServices(context)) simulator.Add(service, {});

    std::string error;
    if (!simulator.Start(&error)) {
        std::cerr << "kestrin-sim: " << error << "\n";
        return 1;
    }
    std::cout << "kestrin-sim listening on https://" << options.bindAddress << ":" << context.HttpsPort()
              << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    simulator.Stop();
    return 0;
}
