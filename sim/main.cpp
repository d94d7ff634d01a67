// kestrin-sim: a loopback simulator of every outside service Kestrin talks to.
#include <csignal>
#include <charconv>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "data/version_option.h"
#include "ilink_service.h"
#include "platform_services.h"
#include "simulator.h"
#include "wechat_service.h"

namespace {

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

// A check with the message kestrin-sim has always given for that option.
CLI::Validator Check(std::function<bool(const std::string&)> valid, std::string wants) {
    return CLI::Validator(
            [valid = std::move(valid), wants = std::move(wants)](std::string& text) {
                return valid(text) ? std::string() : wants;
            },
            "");
}

bool ValidListen(const std::string& text) {
    std::uint16_t port = 0;
    const auto colon = text.rfind(':');
    return colon != std::string::npos && ParsePort(text.substr(colon + 1), &port);
}

bool ValidSeconds(const std::string& text) {
    double seconds = 0;
    return ParseNonNegative(text, &seconds);
}

bool ValidShare(const std::string& text) {
    double share = 0;
    return ParseNonNegative(text, &share) && share <= 1;
}

bool ValidSeed(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 19;
}

bool ValidThreads(const std::string& text) {
    int threads = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, threads);
    return !text.empty() && error == std::errc() && at == end && threads >= 1;
}

int ParseExit(const CLI::App& app, const CLI::Formatter& formatter, const CLI::ParseError& error) {
    if (dynamic_cast<const CLI::CallForVersion*>(&error)) {
        std::cout << kestrin::VersionLine("kestrin-sim");
        return 0;
    }
    if (dynamic_cast<const CLI::Success*>(&error)) return app.exit(error);  // --help
    std::cerr << "kestrin-sim: " << error.what() << "\n"
              << formatter.make_usage(&app, app.get_name()) << "Run 'kestrin-sim --help' for more.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrin::sim;
    CLI::App app("kestrin-sim: a loopback simulator of every outside service Kestrin talks to. It prints "
                 "\"kestrin-sim listening on https://ADDRESS:PORT\" and runs until SIGINT or SIGTERM.",
                 "kestrin-sim");
    const auto formatter = std::make_shared<CLI::Formatter>();
    formatter->label("Usage", "usage");
    formatter->column_width(30);
    app.formatter(formatter);
    // A repeated option counts its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_version_flag("--version", std::string(), "Print \"kestrin-sim VERSION\" and exit");

    std::string listen, stateDir, autoLogin, longPoll, httpPort, threads, faultRate, sessionLoss, faultSeed;
    bool chatty = false;
    app.add_option("--listen", listen, "Where the HTTPS services listen; port 0 picks a free one")
            ->type_name("ADDRESS:PORT")
            ->required()
            ->check(Check(ValidListen, "--listen wants ADDRESS:PORT"));
    app.add_option("--state-dir", stateDir, "Where the CA, config.ini and the services' state are written")
            ->type_name("DIR")
            ->required()
            ->check(Check([](const std::string& text) { return !text.empty(); }, "--state-dir wants DIR"));
    app.add_option("--auto-login", autoLogin, "Scan and confirm each login QR code after SECONDS")
            ->type_name("SECONDS")
            ->check(Check(ValidSeconds, "--auto-login wants SECONDS"));
    app.add_flag("--chatty", chatty, "Friends and groups write now and then on their own");
    app.add_option("--long-poll", longPoll, "How long the login poll and synccheck are held (default 1)")
            ->type_name("SECONDS")
            ->check(Check(ValidSeconds, "--long-poll wants SECONDS"));
    app.add_option("--http-port", httpPort, "The port of the plain-HTTP listener, on the same address (default: a free one)")
            ->type_name("PORT")
            ->check(Check([](const std::string& text) {
                std::uint16_t port = 0;
                return ParsePort(text, &port);
            }, "--http-port wants PORT"));
    app.add_option("--threads", threads, "Server threads (default 2)")
            ->type_name("N")
            ->check(Check(ValidThreads, "--threads wants a positive number"));
    app.add_option("--fault-rate", faultRate, "Fault that share of all requests at random")
            ->type_name("SHARE")
            ->check(Check(ValidShare, "--fault-rate wants a share from 0 to 1"));
    app.add_option("--session-loss", sessionLoss, "Lose the WeChat session on that share of requests")
            ->type_name("SHARE")
            ->check(Check(ValidShare, "--session-loss wants a share from 0 to 1"));
    app.add_option("--fault-seed", faultSeed, "The seed of the random faults")
            ->type_name("N")
            ->check(Check(ValidSeed, "--fault-seed wants a number"));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return ParseExit(app, *formatter, error);
    }

    // Every value was checked while parsing.
    SimOptions options;
    WeChatOptions wechat;
    const auto colon = listen.rfind(':');
    options.bindAddress = listen.substr(0, colon);
    ParsePort(listen.substr(colon + 1), &options.httpsPort);
    options.stateDir = stateDir;
    if (!autoLogin.empty()) ParseNonNegative(autoLogin, &wechat.autoLoginSeconds);
    if (!longPoll.empty()) ParseNonNegative(longPoll, &wechat.longPollSeconds);
    if (!httpPort.empty()) ParsePort(httpPort, &options.httpPort);
    if (!threads.empty()) options.threads = std::stoi(threads);
    options.chatty = chatty;
    nlohmann::json faults = nlohmann::json::object();
    double share = 0;
    if (!faultRate.empty() && ParseNonNegative(faultRate, &share)) faults["rate"] = share;
    if (!sessionLoss.empty() && ParseNonNegative(sessionLoss, &share)) faults["sessionLoss"] = share;
    if (!faultSeed.empty()) faults["seed"] = std::stoull(faultSeed);
    if (!faults.empty()) {
        std::string error;
        options.randomFaults = RandomFaultSettings::FromJson(faults, &error);
        if (!options.randomFaults) {
            std::cerr << "kestrin-sim: " << error << "\n";
            return 2;
        }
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
    simulator.Add(std::make_shared<ILinkService>(context), ILinkService::Hosts());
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
