// kestrinctl wx: sign in to WeChat web, list contacts, send, accept friend
// requests and watch incoming messages.
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "bot/monitor_loop.h"
#include "bot/wx_groups.h"
#include "cli/cli_context.h"
#include "cli/command_groups.h"
#include "cli/qr_terminal.h"
#include "data/clock.h"
#include "platform/atomic_file.h"
#include "wechat/web_wx_client.h"
#include "wechat/wx_protocol.h"

namespace kestrin::cli {
namespace {

using nlohmann::ordered_json;
using wechat::WebWxClient;

constexpr const char* kBlockedText = "登录微信失败，微信被腾讯屏蔽网页登陆";
constexpr const char* kNoSessionText = "没有可用的微信会话，请先运行 kestrinctl wx login";

struct WxCommand {
    explicit WxCommand(CliContext& context)
        : context(context),
          client(context.Engine(), wechat::WebWxEndpoints::FromConfig(context.Config()), context.Seal(),
                 context.DataDir(), clock) {}
    CliContext& context;
    SystemClock clock;
    WebWxClient client;
};

std::string PictureFileName(const std::string& picture) {
    return picture.rfind("\x89PNG", 0) == 0 ? "qr.png" : "qr.jpg";
}

const char* PollStateName(wechat::LoginState state) {
    switch (state) {
    case wechat::LoginState::Scanned: return "scanned";
    case wechat::LoginState::Confirmed: return "confirmed";
    case wechat::LoginState::Waiting:
    case wechat::LoginState::Expired: break;
    }
    return "waiting";
}

int Login(WxCommand& wx) {
    const std::stop_token stop = wx.context.StopToken();
    WebWxClient& client = wx.client;
    client.LoadSession();
    if (client.InitSession(stop)) {
        const auto s = client.Session();
        CliContext::Emit({{"event", "login"}, {"session", "reused"}, {"nickName", wechat::CleanName(s.nickName)}, {"userName", s.userName}});
        return kExitOk;
    }

    // Each code (the first, and each that replaces an expired one) is drawn,
    // saved and announced.
    const auto showNewCode = [&] {
        const Result<std::string> picture = client.GetLoginQrCode(stop);
        const std::string uuid = client.Session().uuid;
        if (!picture || picture.value.empty()) {
            CliContext::Error("未能取得登录二维码");
            return false;
        }
        const std::string fileName = PictureFileName(picture.value);
        platform::WriteFileAtomically(wx.context.DataDir() / fileName, picture.value);
        const std::string url = LoginQrAddress(uuid);
        DrawQrCode(url);
        CliContext::Emit({{"event", "qr"}, {"uuid", uuid}, {"url", url}, {"file", (wx.context.DataDir() / fileName).string()}});
        return true;
    };
    if (!showNewCode()) return kExitFailed;

    std::optional<wechat::LoginState> lastState;
    int lastCode = -1;
    for (;;) {
        const wechat::LoginPoll polled = client.PollLogin(stop).value;
        const wechat::LoginState state = polled.state;
        const int code = polled.code;
        if (stop.stop_requested()) return kExitFailed;
        if (state != lastState || code != lastCode) {
            CliContext::Emit({{"event", "poll"}, {"state", PollStateName(state)}, {"code", code}});
            lastState = state;
            lastCode = code;
        }
        if (state == wechat::LoginState::Expired) {
            std::cerr << "kestrinctl: the QR code expired; here is a new one" << std::endl;
            if (!showNewCode()) return kExitFailed;
            lastState.reset();
            continue;
        }
        if (state == wechat::LoginState::Confirmed) {
            if (!bot::WaitOrStop(stop, std::chrono::milliseconds(1000))) return kExitFailed;
            const Outcome tickets = client.FetchTickets(stop);
            if (!tickets) {
                // The server's own reason when it gave one.
                const bool ownWords = tickets.kind == FailureKind::Refused && !tickets.errorText.empty() &&
                                      tickets.errorText.rfind("ret ", 0) != 0;
                CliContext::Error(ownWords ? tickets.errorText : std::string(kBlockedText));
                return kExitFailed;
            }
            break;
        }
        if (!bot::WaitOrStop(stop, std::chrono::milliseconds(1000))) return kExitFailed;
    }

    if (!client.InitSession(stop)) {
        CliContext::Error("微信初始化失败");
        return kExitFailed;
    }
    const auto s = client.Session();
    CliContext::Emit({{"event", "login"}, {"session", "new"}, {"nickName", wechat::CleanName(s.nickName)}, {"userName", s.userName}});
    return kExitOk;
}

// Loads the saved session and checks that the server still accepts it.
bool OpenSession(WxCommand& wx) {
    wx.client.LoadSession();
    const bool live = wx.client.InitSession(wx.context.StopToken()).Ok();
    if (!live) CliContext::Error(kNoSessionText);
    return live;
}

// A user name as given ("@..."), else the first contact of that nick or remark name.
std::string ResolveUserName(WxCommand& wx, const std::string& to) {
    if (to.rfind('@', 0) == 0) return to;
    const auto contacts = wx.client.GetContacts(wx.context.StopToken()).value;
    for (const auto& contact : contacts)
        if (!contact.userName.empty() && (contact.nickName == to || contact.remarkName == to)) return contact.userName;
    CliContext::Error("找不到联系人: " + to);
    return {};
}

int Contacts(WxCommand& wx) {
    if (!OpenSession(wx)) return kExitFailed;
    const auto contacts = wx.client.GetContacts(wx.context.StopToken()).value;
    for (const auto& contact : contacts) {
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
    if (!wx.client.SendText(text, userName, wx.context.StopToken())) {
        CliContext::Error("发送失败");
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
    if (!wx.client.SendImage(userName, *picture, wx.context.StopToken())) {
        CliContext::Error("发送失败");
        return kExitFailed;
    }
    CliContext::Emit({{"sent", "image"}, {"to", userName}, {"bytes", picture->size()}});
    return kExitOk;
}

int Accept(WxCommand& wx, const std::string& user, const std::string& ticket) {
    if (!OpenSession(wx)) return kExitFailed;
    if (!wx.client.VerifyUser(user, ticket, wx.context.StopToken())) {
        CliContext::Error("通过好友请求失败");
        return kExitFailed;
    }
    CliContext::Emit({{"accepted", user}});
    return kExitOk;
}

int Watch(WxCommand& wx) {
    if (!OpenSession(wx)) return kExitFailed;
    const auto end = bot::RunMonitorLoop(wx.client, wx.context.StopToken(), [](const wechat::WxMessage& m) {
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
    });
    if (end == bot::MonitorEnd::SessionLost) {
        CliContext::Error(std::string(bot::kSessionLostMessage));
        return kExitFailed;
    }
    return kExitOk;
}

// Each command builds the client on the context the parse led to.
template <typename Body>
CommandRun WithClient(Body body) {
    return [body](CliContext& context) {
        auto wx = std::make_unique<WxCommand>(context);
        return body(*wx);
    };
}

// The two positionals of send-text, send-image and accept.
struct TwoArguments {
    std::string first, second;
};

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
