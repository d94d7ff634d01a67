/*
 * Runs the simulated platform and the command-line program as real child processes for tests, with
 * files as their standard streams. SimServer starts the simulator, learns its port from the output
 * file and then talks to it over HTTPS to control it and read its journal; if it does not come up,
 * problem_ holds the reason. CliHome gives the program a home of its own, points it at the
 * server's config file, waits for it to end and returns exit code, output and parsed JSON lines.
 */
#include "sim_cli.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <thread>

#include "data/text.h"
#include "net/http_engine.h"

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
    // O_TRUNC matters because CliHome reuses the same file names: without it a shorter output
    // would keep the tail of the run before.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv and envp only borrow the strings' buffers, so args and environment must stay unchanged
    // until posix_spawn returns. Both arrays need the closing null.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number and leaves pid unspecified on failure, so -1 is set
    // again as the one failure value.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::vector<std::string> BaseEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // rfind(prefix, 0) == 0 tests for a leading prefix. Dropping these entries keeps the
        // developer's own settings and home out of the child.
        if (text.rfind("KESTRIN_", 0) == 0 || text.rfind("HOME=", 0) == 0 || text.rfind("XDG_", 0) == 0) continue;
        environment.push_back(text);
    }
    return environment;
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    for (const std::string& line : SplitText(text, "\n")) {
        if (line.empty()) continue;
        // With exceptions off, a line that is not JSON becomes a discarded value and keeps its
        // place in the list.
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return lines;
}

std::string Fetch(const SimServer& sim, const std::string& method, const std::string& path, const std::string& body) {
    net::HttpEngineOptions options;
    options.extraCaFile = sim.CaFile();
    net::HttpEngine engine(options);
    net::HttpCall call;
    call.method = method;
    call.url = "https://127.0.0.1:" + std::to_string(sim.Port()) + path;
    if (method == "POST") {
        call.body = body;
        call.headerLines = {"Content-Type: application/json"};
    }
    return engine.Run(call).body;
}

}  // namespace

SimServer::SimServer() {
    const auto state = dir_.Path() / "state";
    std::filesystem::create_directories(state);
    kestrin::testing::WriteFileBytes(dir_.Path() / "empty", "");
    // Port 0 lets the system pick a free port, so servers can run side by side; the empty file
    // gives the child end of input at once.
    pid_ = Spawn(KESTRIN_SIM_BINARY, {"--listen", "127.0.0.1:0", "--state-dir", state.string()}, dir_.Path() / "empty",
                 dir_.Path() / "sim.out", dir_.Path() / "sim.err", BaseEnvironment());
    if (pid_ < 0) {
        problem_ = "cannot start " + std::string(KESTRIN_SIM_BINARY);
        return;
    }
    const std::string marker = "listening on https://127.0.0.1:";
    // Polls for up to 600 rounds of 50 ms, about 30 seconds.
    for (int i = 0; i < 600 && port_ == 0; ++i) {
        const std::string out = ReadAll(dir_.Path() / "sim.out");
        const std::size_t at = out.find(marker);
        // The newline must have arrived too, or a half-written 81 could be read for port 8123.
        if (at != std::string::npos && out.find('\n', at) != std::string::npos)
            port_ = std::atoi(out.c_str() + at + marker.size());
        int status = 0;
        if (port_ == 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has already reaped the child, so the destructor must not signal or wait for
            // this pid again.
            pid_ = -1;
            problem_ = "kestrin-sim ended: " + ReadAll(dir_.Path() / "sim.err");
            return;
        }
        if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port_ == 0) problem_ = "kestrin-sim did not report its port";
}

SimServer::~SimServer() {
    // The guard matters: kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::string SimServer::Control(const std::string& path, const std::string& body) const {
    return Fetch(*this, "POST", "/_sim/" + path, body);
}

std::vector<nlohmann::json> SimServer::Journal() const { return JsonLines(Fetch(*this, "GET", "/_sim/journal", "")); }

std::vector<nlohmann::json> SimServer::Requests(const std::string& path) const {
    std::vector<nlohmann::json> found;
    for (auto& entry : Journal()) {
        const std::string target = entry.value("path", "");
        // The query is cut off before comparing; with no '?' substr takes the whole target.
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
    // The stream files have fixed names, so two runs of one CliHome must not overlap.
    kestrin::testing::WriteFileBytes(dir_.Path() / "stdin", input);

    CliResult result;
    const pid_t pid = Spawn(KESTRINCTL_BINARY, argv, dir_.Path() / "stdin", dir_.Path() / "stdout",
                            dir_.Path() / "stderr", env);
    if (pid < 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal has no exit status and reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadAll(dir_.Path() / "stdout");
    result.err = ReadAll(dir_.Path() / "stderr");
    result.lines = JsonLines(result.out);
    return result;
}

}  // namespace kestrin::jinbao::testing
