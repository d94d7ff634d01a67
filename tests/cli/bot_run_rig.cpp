#include "bot_run_rig.h"

#include <signal.h>

#include <thread>

#include "data/text.h"

extern char** environ;

namespace kestrin::bot::testing {

namespace {

std::vector<std::string> Environment(const std::filesystem::path& dir) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("KESTRIN_", 0) == 0 || text.rfind("HOME=", 0) == 0 || text.rfind("XDG_", 0) == 0) continue;
        environment.push_back(text);
    }
    environment.push_back("HOME=" + (dir / "home").string());
    environment.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
    environment.push_back("XDG_DATA_HOME=" + (dir / "share").string());
    environment.push_back("KESTRIN_KEY_FILE=" + (dir / "config" / "seal.key").string());
    return environment;
}

std::string PathOnly(const nlohmann::json& entry) {
    const std::string target = entry.value("path", "");
    const std::size_t query = target.find('?');
    const std::size_t slash = target.rfind('/', query);
    return target.substr(slash + 1, query == std::string::npos ? std::string::npos : query - slash - 1);
}

}  // namespace

BotRunRig::BotRunRig() {
    std::filesystem::create_directories(DataDir());
    std::filesystem::create_directories(dir_.Path() / "home");
    if (!sim_.Start({"--auto-login", "0.1", "--long-poll", "0.5"}))
        problem_ = sim_.Error().empty() ? "kestrin-sim did not start" : sim_.Error();
}

BotRunRig::~BotRunRig() { Stop(); }

bool BotRunRig::Spawn(kestrin::testing::ChildProcess& child, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment) {
    std::vector<std::string> argv{"--data-dir", DataDir().string(), "--config", sim_.ConfigFile().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    kestrin::testing::ChildProcess::Options options;
    options.inheritEnvironment = false;
    options.environment = Environment(dir_.Path());
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return child.Start(KESTRINCTL_BINARY, argv, options);
}

int BotRunRig::RunToEnd(const std::vector<std::string>& args, std::vector<nlohmann::json>* lines,
                        const std::vector<std::string>& environment, std::string* errors) {
    kestrin::testing::ChildProcess once;
    if (!Spawn(once, args, environment)) return -1;
    once.Wait();
    if (errors) *errors = once.Err();
    for (const std::string& text : SplitText(once.Out(), "\n"))
        if (!text.empty()) lines->push_back(nlohmann::json::parse(text, nullptr, false));
    return once.ExitCode();
}

bool BotRunRig::Start(const std::vector<std::string>& args) {
    std::vector<std::string> all{"bot", "run"};
    all.insert(all.end(), args.begin(), args.end());
    bot_ = std::make_unique<kestrin::testing::ChildProcess>();
    if (!Spawn(*bot_, all)) return false;
    running_ = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Output().find("——启动监控成功") != std::string::npos) return true;
        if (bot_->Ended()) {
            running_ = false;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int BotRunRig::Stop() {
    if (!running_) return -1;
    running_ = false;
    bot_->Signal(SIGTERM);
    bot_->Wait();
    return bot_->ExitCode();
}

std::string BotRunRig::Output() const { return bot_ ? bot_->Out() : std::string(); }

std::string BotRunRig::Inject(const nlohmann::json& message) {
    const kestrin::testing::HttpReply reply = sim_.Control("message", message);
    return reply.Ok() && reply.status == 200 ? std::string() : "inject refused: " + reply.body;
}

std::string BotRunRig::UserNameOf(const std::string& nickName) const {
    const std::string out = Output();
    for (const std::string& text : SplitText(out, "\n")) {
        const auto line = nlohmann::json::parse(text, nullptr, false);
        if (line.is_object() && line.value("event", "") == "group" && line.value("nickName", "") == nickName)
            return line.value("userName", "");
    }
    return {};
}

std::size_t BotRunRig::Mark() const { return sim_.Journal().size(); }

std::vector<WireSend> BotRunRig::WaitSends(std::size_t since, std::size_t count, std::chrono::milliseconds timeout,
                                           std::chrono::milliseconds settle) {
    auto collect = [&] {
        std::vector<WireSend> sends;
        for (const nlohmann::json& entry : sim_.Journal(since)) {
            const std::string path = PathOnly(entry);
            if (path != "webwxsendmsg" && path != "webwxsendmsgimg" && path != "webwxverifyuser") continue;
            const auto body = nlohmann::json::parse(entry.value("body", ""), nullptr, false);
            WireSend send;
            if (path == "webwxverifyuser") {
                send.kind = "verify";
                if (body.is_object() && body.contains("VerifyUserList") && !body["VerifyUserList"].empty())
                    send.to = body["VerifyUserList"][0].value("Value", "");
            } else {
                send.kind = path == "webwxsendmsg" ? "text" : "image";
                if (body.is_object() && body.contains("Msg")) {
                    send.to = body["Msg"].value("ToUserName", "");
                    if (send.kind == "text") send.content = body["Msg"].value("Content", "");
                }
            }
            sends.push_back(std::move(send));
        }
        return sends;
    };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (collect().size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(settle);
    return collect();
}

}  // namespace kestrin::bot::testing
