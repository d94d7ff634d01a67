#include "cli/cli_context.h"

#include <cstdio>
#include <iostream>
#include <mutex>

namespace kestrin::cli {

CliContext::CliContext(const RunSetup& setup) : app_(std::make_unique<app::App>(setup.app, clock_, ui_)) {
    // Commands that print no log lines still tell the user of a warning the
    // App logs (a stored secret that no longer opens, a missing position).
    if (!setup.printLog) {
        app_->Log().SetSink(state::WriteLogLineToStderr);
        return;
    }
    app_->Log().SetSink([](const state::LogEvent& event) {
        if (event.kind == state::LogEvent::Kind::Line)
            Emit({{"event", "log"}, {"text", event.text}, {"message", event.message}});
        else
            Emit({{"event", "status"}, {"text", event.text}});
    });
}

CliContext::~CliContext() = default;

void CliContext::Emit(const nlohmann::ordered_json& line) {
    // Invalid UTF-8 from a server must not abort the output of a whole run.
    const std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n';
    // Several threads print during a bot run; a line is never split.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << text << std::flush;
}

void CliContext::Error(std::string_view message) {
    std::cerr << message << '\n' << std::flush;
}

}  // namespace kestrin::cli
