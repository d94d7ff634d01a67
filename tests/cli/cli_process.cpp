/*
 * Runs kestrinctl as a child process and gives its stdout as JSON values, while it runs and after
 * it ended. Each read splits the whole output so far anew, so no reading position is shared
 * between calls.
 */
#include "cli_process.h"

namespace kestrin::bot::testing {

namespace {

// The complete lines of stdout, each parsed as JSON.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
        // A line that is not JSON becomes a discarded value instead of an exception and keeps its
        // place. Text after the last newline is left for a later call.
        lines.push_back(nlohmann::json::parse(out.substr(start, end - start), nullptr, false));
        start = end + 1;
    }
    return lines;
}

}  // namespace

bool CliProcess::Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment) {
    kestrin::testing::ChildProcess::Options options;
    for (const auto& [name, value] : environment) options.environment.push_back(name + "=" + value);
    return child_.Start(KESTRINCTL_BINARY, args, options);
}

bool CliProcess::WaitForLine(const std::function<bool(const nlohmann::json&)>& match,
                             std::chrono::milliseconds limit) {
    // Lines printed before this call count too.
    return child_.WaitForOutput(
            [&match](const std::string& out) {
                for (const nlohmann::json& line : JsonLines(out))
                    if (match(line)) return true;
                return false;
            },
            limit);
}

std::optional<int> CliProcess::Wait(std::chrono::milliseconds limit) {
    if (!child_.Wait(limit)) return std::nullopt;
    // An end by signal is reported as a shell does it: signal 15 gives 143.
    return child_.TermSignal() ? 128 + child_.TermSignal() : child_.ExitCode();
}

std::vector<nlohmann::json> CliProcess::Lines() const { return JsonLines(child_.Out()); }

}  // namespace kestrin::bot::testing
