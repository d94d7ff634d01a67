#include "cli/bot_app.h"

#include <iostream>

namespace kestrin::cli {

HeadlessApp::HeadlessApp(CliContext& context, bool startSession) : context_(context) {
    app::AppOptions options;
    options.startSession = startSession;
    options.dataDir = context.DataDir();
    options.configFile = context.ConfigFilePath();
    app_ = std::make_unique<app::App>(options, clock_, ui_);
    app_->Log().SetSink([](const state::LogEvent& event) {
        if (event.kind == state::LogEvent::Kind::Line)
            CliContext::Emit({{"event", "log"}, {"text", event.text}, {"message", event.message}});
        else
            CliContext::Emit({{"event", "status"}, {"text", event.text}});
    });
}

bool TakeOption(const CommandArgs& args, std::size_t* index, const std::string& name, std::string* value,
                std::string* error) {
    const std::string& arg = args[*index];
    const std::string flag = "--" + name;
    if (arg == flag) {
        if (*index + 1 >= args.size()) {
            *error = flag + " wants a value";
            return true;
        }
        *value = args[++*index];
        ++*index;
        return true;
    }
    if (arg.rfind(flag + "=", 0) == 0) {
        *value = arg.substr(flag.size() + 1);
        ++*index;
        return true;
    }
    return false;
}

bool TakeSetOption(const CommandArgs& args, std::size_t* index, app::ControlOverrides& overrides,
                   std::string* error) {
    std::string value;
    if (!TakeOption(args, index, "set", &value, error)) return false;
    if (!error->empty()) return true;
    // The names and kinds of controls are the same in every WindowState.
    static const state::WindowState kControls;
    overrides.Add(value, kControls, error);
    return true;
}

int BotUsage(const std::string& usage, const std::string& problem) {
    if (!problem.empty()) std::cerr << "kestrinctl: " << problem << '\n';
    std::cerr << "usage: kestrinctl [--data-dir DIR] [--config FILE] " << usage << '\n';
    return kExitUsage;
}

}  // namespace kestrin::cli
