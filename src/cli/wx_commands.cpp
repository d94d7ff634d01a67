// kestrinctl wx: sign in to WeChat web, list contacts, send, accept friend
// requests and watch incoming messages.
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "bot/monitor_loop.h"
#include "bot/session_driver.h"
#include "bot/wx_groups.h"
#include "cli/cli_context.h"
#include "cli/command_groups.h"
#include "cli/qr_terminal.h"
#include "platform/atomic_file.h"
#include "wechat/web_wx_client.h"
#include "wechat/wx_protocol.h"

namespace kestrin::cli {
namespace {

using nlohmann::ordered_json;
using wechat::WebWxClient;

// What a command body works on. Both members are references, the client coming from the context's
// application object, so an instance must not outlive the context.
struct WxCommand {
    explicit WxCommand(CliContext& context) : context(context), client(context.App().WxClient()) {}
    CliContext& context;
    WebWxClient& client;
};

// Judges the picture by its leading bytes: the start of the PNG signature gives qr.png, and
// whatever else arrives is named qr.jpg without a further check.
std::string PictureFileName(const std::string& picture) {
    return picture.rfind("\x89PNG", 0) == 0 ? "qr.png" : "qr.jpg";
}

// Expired leaves the switch together with Waiting and is named "waiting" too; the stderr line that
// Polled prints tells the two apart.
const char* PollStateName(wechat::LoginState state) {
    switch (state) {
    case wechat::LoginState::Scanned: return "scanned";
    case wechat::LoginState::Confirmed: return "confirmed";
    case wechat::LoginState::Waiting:
    case wechat::LoginState::Expired: break;
    }
    return "waiting";
}

// The session driver's login, printed: each QR code (the first, and each that
// replaces an expired one) is saved in the data directory and drawn, each
// change of the poll's state is a line, and refused tickets end the command.
class PrintedLogin final : public bot::LoginObserver {
public:
    explicit PrintedLogin(WxCommand& wx) : wx_(wx) {}

    bool QrCode(const Result<std::string>& picture) override {
        const std::string uuid = wx_.client.Session().uuid;
        if (!picture || picture.value.empty() || uuid.empty()) {
            CliContext::Error("未能取得登录二维码" + (picture ? std::string() : "：" + picture.outcome.Describe()));
            return false;
        }
        const std::filesystem::path file = wx_.context.DataDir() / PictureFileName(picture.value);
        platform::WriteFileAtomically(file, picture.value);
        const std::string url = LoginQrAddress(uuid);
        DrawQrCode(url);
        CliContext::Emit({{"event", "qr"}, {"uuid", uuid}, {"url", url}, {"file", file.string()}});
        lastState_.reset();
        return true;
    }

    bool Polled(const wechat::LoginPoll& poll, bool byQrCode) override {
        const char* way = byQrCode ? "qr-code" : "phone";
        if (poll.state != lastState_ || poll.code != lastCode_ || way != lastWay_) {
            CliContext::Emit({{"event", "poll"}, {"state", PollStateName(poll.state)}, {"code", poll.code}, {"by", way}});
            lastState_ = poll.state;
            lastCode_ = poll.code;
            lastWay_ = way;
        }
        if (poll.state == wechat::LoginState::Confirmed) confirmedBy_ = way;
        if (poll.state == wechat::LoginState::Expired)
            std::cerr << "kestrinctl: the QR code expired; here is a new one" << std::endl;
        return true;
    }

    void Refused(const Outcome& refusal) override { CliContext::Error(bot::RefusalText(refusal)); }
    void PhoneAsked(const std::string&) override {
        std::cerr << "kestrinctl: the login was sent to the stored account's phone; confirm it there" << std::endl;
    }

    // How the new session was confirmed: "phone" or "qr-code".
    const char* ConfirmedBy() const { return confirmedBy_; }

private:
    WxCommand& wx_;
    std::optional<wechat::LoginState> lastState_;
    int lastCode_ = -1;
    const char* lastWay_ = "";
    const char* confirmedBy_ = "qr-code";
};

// by: the way the login went, "stored-session", "phone" or "qr-code".
void EmitLogin(WebWxClient& client, const char* session, const char* by) {
    const auto s = client.Session();
    CliContext::Emit({{"event", "login"}, {"session", session}, {"by", by}, {"nickName", wechat::CleanName(s.nickName)},
                      {"userName", s.userName}});
}

int Login(WxCommand& wx) {
    const std::stop_token stop = wx.context.StopToken();
    PrintedLogin printed(wx);
    switch (wx.context.App().Driver().LogIn(stop, printed)) {
    case bot::LoginEnd::StoredSession:
        EmitLogin(wx.client, "reused", "stored-session");
        return kExitOk;
    case bot::LoginEnd::NewSession:
        break;
    case bot::LoginEnd::Stopped:
    case bot::LoginEnd::GaveUp:
    case bot::LoginEnd::Refused:
    case bot::LoginEnd::TimedOut:
        return kExitFailed;
    }
    // As the window's group loading does: retried after a passing fault, then the status report.
    if (const Outcome init = wx.context.App().Driver().InitAfterLogin(stop); !init) {
        CliContext::Error("微信初始化失败：" + init.Describe());
        return kExitFailed;
    }
    EmitLogin(wx.client, "new", printed.ConfirmedBy());
    return kExitOk;
}

// Loads the saved session and checks that the server still accepts it.
bool OpenSession(WxCommand& wx) {
    const bool open = wx.context.App().Driver().OpenStoredSession(wx.context.StopToken());
    if (!open) CliContext::Error(kNoSessionText);
    return open;
}

// A user name as given ("@..."), else the first contact of that nick or remark name.
std::string ResolveUserName(WxCommand& wx, const std::string& to) {
    if (to.rfind('@', 0) == 0) return to;
    const auto contacts = wx.client.GetContacts(wx.context.StopToken());
    if (!contacts) {
        CliContext::Error("读取联系人失败：" + contacts.outcome.Describe());
        return {};
    }
    for (const auto& contact : contacts.value)
        if (!contact.userName.empty() && (contact.nickName == to || contact.remarkName == to)) return contact.userName;
    CliContext::Error("找不到联系人: " + to);
    return {};
}

int Contacts(WxCommand& wx) {
    if (!OpenSession(wx)) return kExitFailed;
    const auto contacts = wx.client.GetContacts(wx.context.StopToken());
    if (!contacts) {
        CliContext::Error("读取联系人失败：" + contacts.outcome.Describe());
        return kExitFailed;
    }
    for (const auto& contact : contacts.value) {
        if (contact.userName.empty()) continue;  // the placeholder record of an empty list
        CliContext::Emit({{"nickName", contact.nickName},
                          {"userName", contact.userName},
                          {"verifyFlag", contact.verifyFlag},
                          {"isGroup", bot::IsGroupContact(contact)}});
    }
    return kExitOk;
}

int SendText(WxCommand& wx, const std::string& to, const std::string& text) {
    if (!OpenSession(wx)) return kExitFailed;
    const std::string userName = ResolveUserName(wx, to);
    if (userName.empty()) return kExitFailed;
    const Result<wechat::SentMessage> sent = wx.client.SendText(text, userName, wx.context.StopToken());
    if (!sent) {
        CliContext::Error("发送失败：" + sent.outcome.Describe());
        return kExitFailed;
    }
    CliContext::Emit({{"sent", "text"}, {"to", userName}});
    return kExitOk;
}

int SendImage(WxCommand& wx, const std::string& to, const std::string& file) {
    const auto picture = platform::ReadWholeFile(file);
    if (!picture) {
        CliContext::Error("无法读取文件: " + file);
        return kExitFailed;
    }
    if (!OpenSession(wx)) return kExitFailed;
    const std::string userName = ResolveUserName(wx, to);
    if (userName.empty()) return kExitFailed;
    const Result<wechat::SentMessage> sent = wx.client.SendImage(userName, *picture, wx.context.StopToken());
    if (!sent) {
        CliContext::Error("发送失败：" + sent.outcome.Describe());
        return kExitFailed;
    }
    CliContext::Emit({{"sent", "image"}, {"to", userName}, {"bytes", picture->size()}});
    return kExitOk;
}

int Accept(WxCommand& wx, const std::string& user, const std::string& ticket) {
    if (!OpenSession(wx)) return kExitFailed;
    if (const Outcome accepted = wx.client.VerifyUser(user, ticket, wx.context.StopToken()); !accepted) {
        CliContext::Error("通过好友请求失败：" + accepted.Describe());
        return kExitFailed;
    }
    CliContext::Emit({{"accepted", user}});
    return kExitOk;
}

int Watch(WxCommand& wx) {
    if (!OpenSession(wx)) return kExitFailed;
    const auto print = [](const wechat::WxMessage& m) {
        // An empty sync answer comes as one blank record; there is nothing to show.
        if (m.msgId.empty() && m.msgType.empty()) return;
        ordered_json line = {{"msgId", m.msgId},           {"msgType", m.msgType},
                             {"fromUserName", m.fromUserName}, {"toUserName", m.toUserName},
                             {"content", m.content},       {"isFromOther", m.isFromOther}};
        if (m.msgType == "37") {
            line["recommendTicket"] = m.recommendTicket;
            line["recommendNickName"] = m.recommendNickName;
            line["recommendSex"] = m.recommendSex;
            line["recommendCity"] = m.recommendCity;
        }
        CliContext::Emit(line);
    };
    const auto syncFailed = [](const Outcome& failure) {
        CliContext::Error(std::string(bot::kSyncFailedMessage) + failure.Describe());
    };
    const bot::SessionTiming timing;  // the pauses of the bot's own monitor
    const auto end = bot::RunMonitorLoop(wx.client, wx.context.StopToken(), print, timing.monitorPause,
                                         timing.stuckPauseLimit, {}, syncFailed);
    if (end == bot::MonitorEnd::SessionLost) {
        CliContext::Error(std::string(bot::kSessionLostMessage));
        return kExitFailed;
    }
    return kExitOk;
}

// Each command builds the client on the context the parse led to.
template <typename Body>
CommandRun WithClient(Body body) {
    // The body is captured by value because the lambda runs after WithClient has returned. The
    // client is fetched only then, not while commands are being registered.
    return [body](CliContext& context) {
        auto wx = std::make_unique<WxCommand>(context);
        return body(*wx);
    };
}

// The two positionals of send-text, send-image and accept.
struct TwoArguments {
    std::string first, second;
};

// Parsing fills the two strings after this function has returned, so they live in a shared_ptr
// that the run callback also holds. For "send-text Family hello", first is "Family" and second is
// "hello", passed to the body in that order.
CLI::App& AddTwoArgumentCommand(CLI::App& wx, ChosenCommand& chosen, const char* name, const char* description,
                                const char* firstName, const char* firstHelp, const char* secondName,
                                const char* secondHelp, int (*body)(WxCommand&, const std::string&, const std::string&)) {
    auto values = std::make_shared<TwoArguments>();
    CLI::App& command = AddCommand(wx, name, description, chosen, WithClient([values, body](WxCommand& c) {
                                       return body(c, values->first, values->second);
                                   }));
    AddPositional(command, firstName, values->first, firstHelp);
    AddPositional(command, secondName, values->second, secondHelp);
    return command;
}

constexpr const char* kToHelp = "A user name \"@...\", or a nick or remark name";

}  // namespace

void AddWxCommands(CLI::App& root, ChosenCommand& chosen) {
    CLI::App& wx = AddGroup(root, "wx", "WeChat web: sign in, list contacts, send, accept friend requests, watch");
    AddCommand(wx, "login",
               "Sign in with the QR code (drawn on stderr, saved in the data directory), or reuse the saved session",
               chosen, WithClient(Login));
    AddCommand(wx, "contacts", "List the contacts and groups", chosen, WithClient(Contacts));
    // Both arguments are strings, so the compiler can't catch a swapped pair: the names and help
    // texts must follow the body's parameter order.
    AddTwoArgumentCommand(wx, chosen, "send-text", "Send a text", "TO", kToHelp, "TEXT",
                          "The text; put it after -- when it begins with '-'", SendText);
    AddTwoArgumentCommand(wx, chosen, "send-image", "Send a picture file", "TO", kToHelp, "FILE", "The picture",
                          SendImage);
    AddTwoArgumentCommand(wx, chosen, "accept", "Accept a friend request (the user name and ticket wx watch shows)",
                          "USER", "The asker's user name", "TICKET", "The request's ticket", Accept);
    AddCommand(wx, "watch", "Print incoming messages until SIGINT (exit 0) or a lost session (exit 1)", chosen,
               WithClient(Watch));
}

}  // namespace kestrin::cli
