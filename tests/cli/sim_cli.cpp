#include "sim_cli.h"

#include "data/text.h"

extern char** environ;

namespace kestrin::jinbao::testing {
namespace {

std::vector<std::string> BaseEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("KESTRIN_", 0) == 0 || text.rfind("HOME=", 0) == 0 || text.rfind("XDG_", 0) == 0) continue;
        environment.push_back(text);
    }
    return environment;
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    for (const std::string& line : SplitText(text, "\n")) {
        if (line.empty()) continue;
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return lines;
}

}  // namespace

SimServer::SimServer(const std::vector<std::string>& extraArgs) {
    if (!process_.Start(extraArgs)) problem_ = process_.Error().empty() ? "kestrin-sim did not start" : process_.Error();
}

SimServer::~SimServer() = default;

std::string SimServer::Control(const std::string& path, const std::string& body) const {
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    return process_.Control(path, parsed.is_discarded() ? nlohmann::json::object() : parsed).body;
}

std::vector<nlohmann::json> SimServer::Journal() const { return process_.Journal(); }

std::string SimServer::Issued() const { return process_.Issued(); }

std::vector<nlohmann::json> SimServer::Requests(const std::string& path) const { return process_.RequestsTo(path); }

CliHome::CliHome(const SimServer& sim) : sim_(sim) {
    std::filesystem::create_directories(DataDir());
    std::filesystem::create_directories(dir_.Path() / "home");
}

bool CliHome::Start(kestrin::testing::ChildProcess& child, const std::vector<std::string>& args,
                    const std::string& input, const std::map<std::string, std::string>& environment) const {
    std::vector<std::string> argv{"--data-dir", DataDir().string(), "--config", sim_.ConfigFile().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = BaseEnvironment();
    env.push_back("HOME=" + (dir_.Path() / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + (dir_.Path() / "config").string());
    env.push_back("XDG_DATA_HOME=" + (dir_.Path() / "share").string());
    env.push_back("KESTRIN_KEY_FILE=" + KeyFile().string());
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);

    kestrin::testing::ChildProcess::Options options;
    options.inheritEnvironment = false;
    options.environment = std::move(env);
    options.input = input;
    return child.Start(KESTRINCTL_BINARY, argv, options);
}

CliResult CliHome::Run(const std::vector<std::string>& args, const std::string& input,
                       const std::map<std::string, std::string>& environment) const {
    kestrin::testing::ChildProcess child;
    CliResult result;
    if (!Start(child, args, input, environment)) return result;
    child.Wait();
    result.exitCode = child.ExitCode();
    result.out = child.Out();
    result.err = child.Err();
    result.lines = JsonLines(result.out);
    return result;
}

}  // namespace kestrin::jinbao::testing
