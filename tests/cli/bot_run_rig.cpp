#include "bot_run_rig.h"

#include <signal.h>

#include <thread>

#include "data/text.h"

namespace kestrin::bot::testing {

namespace {

// Gives the last path segment without the query. For "/a/webwxsendmsg?x=/b" the "?" is at 15, the
// search back from it finds the slash at 2, and 12 characters remain; the slash inside the query
// is not considered. Without a slash, npos + 1 wraps to 0 and the text is taken from its start.
std::string PathOnly(const nlohmann::json& entry) {
    const std::string target = entry.value("path", "");
    const std::size_t query = target.find('?');
    const std::size_t slash = target.rfind('/', query);
    return target.substr(slash + 1, query == std::string::npos ? std::string::npos : query - slash - 1);
}

}  // namespace

BotRunRig::BotRunRig() : sim_({"--auto-login", "0.1", "--long-poll", "0.5"}) {}

// The body runs before the members are destroyed, so the bot ends while its simulator and
// directory still exist.
BotRunRig::~BotRunRig() { Stop(); }

int BotRunRig::RunToEnd(const std::vector<std::string>& args, std::vector<nlohmann::json>* lines,
                        const std::vector<std::string>& environment, std::string* errors) {
    std::map<std::string, std::string> extra;
    for (const std::string& entry : environment) extra.emplace(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
    const jinbao::testing::CliResult result = home_.Run(args, "", extra);
    lines->insert(lines->end(), result.lines.begin(), result.lines.end());
    if (errors) *errors = result.err;
    return result.exitCode;
}

bool BotRunRig::Start(const std::vector<std::string>& args) {
    std::vector<std::string> all{"bot", "run"};
    all.insert(all.end(), args.begin(), args.end());
    bot_ = std::make_unique<kestrin::testing::ChildProcess>();
    if (!home_.Start(*bot_, all)) return false;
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

// Returns -1 when no bot is running. Clearing the flag first makes a second call, such as the
// destructor's after a test's own, do nothing.
int BotRunRig::Stop() {
    if (!running_) return -1;
    running_ = false;
    bot_->Signal(SIGTERM);
    bot_->Wait();
    return bot_->ExitCode();
}

std::string BotRunRig::Output() const { return bot_ ? bot_->Out() : std::string(); }
std::string BotRunRig::ErrorOutput() const { return bot_ ? bot_->Err() : std::string(); }

std::string BotRunRig::Inject(const nlohmann::json& message) {
    const kestrin::testing::HttpReply reply = Sim().Control("message", message);
    return reply.Ok() && reply.status == 200 ? std::string() : "inject refused: " + reply.body;
}

// Takes the first group event with that nickname from the bot's output, so it works only once the
// groups are printed; an unknown name gives "".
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
        for (const nlohmann::json& entry : Sim().Journal(since)) {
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
