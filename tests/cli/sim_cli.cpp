#include "sim_cli.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <fstream>

#include "data/text.h"

extern char** environ;

namespace kestrin::jinbao::testing {
namespace {

std::string ReadAll(const std::filesystem::path& path) { return kestrin::testing::ReadFileBytes(path); }

// Spawns program with args; stdin, stdout and stderr from and to files.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& in,
            const std::filesystem::path& out, const std::filesystem::path& err,
            const std::vector<std::string>& environment) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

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

std::string SimServer::Issued() const { return process_.Get(process_.Url("127.0.0.1", "/_sim/issued")).body; }

std::vector<nlohmann::json> SimServer::Requests(const std::string& path) const {
    std::vector<nlohmann::json> found;
    for (auto& entry : Journal()) {
        const std::string target = entry.value("path", "");
        if (target.substr(0, target.find('?')) == path) found.push_back(std::move(entry));
    }
    return found;
}

CliHome::CliHome(const SimServer& sim) : sim_(sim) {
    std::filesystem::create_directories(DataDir());
    std::filesystem::create_directories(dir_.Path() / "home");
}

CliResult CliHome::Run(const std::vector<std::string>& args, const std::string& input,
                       const std::map<std::string, std::string>& environment) const {
    std::vector<std::string> argv{"--data-dir", DataDir().string(), "--config", sim_.ConfigFile().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = BaseEnvironment();
    env.push_back("HOME=" + (dir_.Path() / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + (dir_.Path() / "config").string());
    env.push_back("XDG_DATA_HOME=" + (dir_.Path() / "share").string());
    env.push_back("KESTRIN_KEY_FILE=" + KeyFile().string());
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    kestrin::testing::WriteFileBytes(dir_.Path() / "stdin", input);

    CliResult result;
    const pid_t pid = Spawn(KESTRINCTL_BINARY, argv, dir_.Path() / "stdin", dir_.Path() / "stdout",
                            dir_.Path() / "stderr", env);
    if (pid < 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadAll(dir_.Path() / "stdout");
    result.err = ReadAll(dir_.Path() / "stderr");
    result.lines = JsonLines(result.out);
    return result;
}

}  // namespace kestrin::jinbao::testing
