#include "cli/bot_app.h"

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

}  // namespace kestrin::cli
