// kestrinctl bot run: the session driver of the desktop program, without a
// window. Exit 1 once the session is lost, 3 when re-login stopped because the
// server kept ending the account's sessions soon after login, 0 when ended by
// SIGINT/SIGTERM.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/first_run_notice.h"
#include "cli/bot_commands.h"
#include "cli/qr_terminal.h"
#include "platform/atomic_file.h"

namespace kestrin::cli {
namespace {

// Re-login gave up: WeChat kept ending the sessions soon after each login.
constexpr int kExitAccountKicked = 3;

struct GuideGroup {
    std::string nickName;
    std::string position;  // empty: the group's tg.ini position
};

// "NICKNAME[=POSITION]", split at the last "=" so a name may hold one; an
// empty position ("NAME=") keeps the tg.ini position.
GuideGroup ParseGuideGroup(const std::string& value) {
    const std::size_t equals = value.rfind('=');
    if (equals == std::string::npos) return {value, {}};
    return {value.substr(0, equals), value.substr(equals + 1)};
}

// wechatGroupList columns: number, nickname, user name, position. A group of
// that name that shows up later (one outside the address book, as its first
// message arrives) joins the guide groups then.
void AddGuideGroups(app::App& app, const std::vector<GuideGroup>& guideGroups) {
    state::WindowState& state = app.State();
    const auto rows = state.wechatGroupList.Rows();
    for (const GuideGroup& wanted : guideGroups) {
        bool found = false;
        for (const state::ListRow& row : rows) {
            if (row.columns.size() < 4 || row.columns[1] != wanted.nickName) continue;
            found = true;
            state.guideGroupList.AddRow(
                {row.columns[1], row.columns[2], wanted.position.empty() ? row.columns[3] : wanted.position});
        }
        app.Driver().Roster().Want(state.guideGroupList, "导购群列表", wanted.nickName, wanted.position);
        if (!found)
            CliContext::Error("kestrinctl: no loaded group named " + wanted.nickName +
                              "; it joins the guide groups when it shows up");
    }
}

void EmitGroups(const state::WindowState& state) {
    for (const state::ListRow& row : state.wechatGroupList.Rows()) {
        if (row.columns.size() < 4) continue;
        CliContext::Emit({{"event", "group"}, {"number", row.columns[0]}, {"nickName", row.columns[1]},
                          {"userName", row.columns[2]}, {"pid", row.columns[3]}});
    }
    for (const state::ListRow& row : state.guideGroupList.Rows()) {
        if (row.columns.size() < 3) continue;
        CliContext::Emit({{"event", "guide-group"}, {"nickName", row.columns[0]}, {"userName", row.columns[1]},
                          {"pid", row.columns[2]}});
    }
}

// The QR code is drawn once per login uuid; other pictures (the scanner's
// avatar, the account's) are only announced.
class PictureReporter {
public:
    // qrFile: where each new QR picture is also saved ("" for nowhere), for a
    // service whose operator reads the path from its log.
    PictureReporter(app::App& app, std::filesystem::path qrFile) : app_(app), qrFile_(std::move(qrFile)) {}
    void Changed() {
        const std::string picture = app_.State().qrCodePicture.Bytes();
        const std::string uuid = app_.WxClient().Session().uuid;
        {
            std::lock_guard lock(mutex_);
            // A phone confirmation's uuid is no QR code: the picture then is the account's avatar.
            if (!uuid.empty() && uuid != drawnUuid_ && app_.Driver().ShowingQrCode()) {
                drawnUuid_ = uuid;
                DrawQrCode(LoginQrAddress(uuid));
                nlohmann::ordered_json event{{"event", "qr"}, {"uuid", uuid}, {"url", LoginQrAddress(uuid)},
                                             {"bytes", picture.size()}};
                if (!qrFile_.empty()) {
                    if (platform::WriteFileAtomically(qrFile_, picture)) {
                        event["file"] = qrFile_.string();
                        std::cerr << "kestrinctl: QR code saved to " << qrFile_.string() << std::endl;
                    } else {
                        CliContext::Error("kestrinctl: cannot write the QR code to " + qrFile_.string());
                    }
                }
                CliContext::Emit(event);
                return;
            }
        }
        CliContext::Emit({{"event", "picture"}, {"control", "qrCodePicture"}, {"bytes", picture.size()}});
    }

private:
    app::App& app_;
    const std::filesystem::path qrFile_;
    std::mutex mutex_;
    std::string drawnUuid_;
};

struct BotRunArguments {
    std::vector<std::string> sets, guideGroups;
    std::string qrFile;
    bool relogin = false;
    double reloginSeconds = 600;
};

int BotRun(CliContext& context, const BotRunArguments& args) {
    std::vector<GuideGroup> guideGroups;
    for (const std::string& value : args.guideGroups)
        if (!value.empty()) guideGroups.push_back(ParseGuideGroup(value));
    const std::string& qrFile = args.qrFile;

    app::App& app = context.App();
    app.Overrides() = OverridesOf(args.sets);
    if (args.relogin)
        app.Driver().SetRelogin({true, std::chrono::milliseconds(static_cast<std::int64_t>(args.reloginSeconds * 1000))});
    PictureReporter pictures(app, qrFile);
    const int subscription = app.State().qrCodePicture.Subscribe([&pictures] { pictures.Changed(); });
    app.Driver().SetBeforeMonitor([&app, &guideGroups] {
        AddGuideGroups(app, guideGroups);
        EmitGroups(app.State());
        // The contact list's reply and its parse are gone by now; the pages
        // they held go back to the system before the long run starts.
        malloc_trim(0);
    });

    // Before the first login on this data directory: the risk of a real account.
    if (!app::HasStoredSession(app.DataDir())) std::cerr << app::AccountRiskNotice() << std::flush;
    // A newer published version ends the run as it ends the window's.
    if (!app.Start()) {
        app.State().qrCodePicture.Unsubscribe(subscription);
        return kExitFailed;
    }
    const bool lost = app.Driver().WaitUntilLost(context.StopToken());
    app.Driver().Stop();
    app.State().qrCodePicture.Unsubscribe(subscription);
    if (lost && app.Driver().StoppedAsKicked()) {
        CliContext::Error("kestrinctl: WeChat kept ending the session soon after each login (the account looks "
                          "refused or restricted for bot logins); re-login stopped, as more logins risk a ban");
        return kExitAccountKicked;
    }
    return lost ? kExitFailed : kExitOk;
}

}  // namespace

void AddBotRunCommand(CLI::App& bot, ChosenCommand& chosen) {
    auto args = std::make_shared<BotRunArguments>();
    CLI::App& run = AddCommand(bot, "run",
                               "The desktop program's WeChat session without a window: log in, load the groups, "
                               "answer chats; exit 1 once the session is lost, 3 when re-login stopped because WeChat "
                               "kept ending the sessions soon after login, 0 on SIGINT/SIGTERM",
                               chosen, [args](CliContext& context) { return BotRun(context, *args); },
                               [](RunSetup& setup) {
                                   // A bot's handful of threads allocate little; glibc's default of
                                   // one arena per thread (up to eight per core) keeps a mostly idle
                                   // heap per thread resident. Set before the first thread starts.
                                   mallopt(M_ARENA_MAX, 2);
                                   setup.app.startSession = true;
                                   setup.printLog = true;
                               });
    AddSetOption(run, args->sets);
    AddRepeatedOption(run, "--guide-group", args->guideGroups,
                      "Add the loaded groups of that name to the guide group list, at the position given or "
                      "their tg.ini one; repeatable",
                      "NICKNAME[=POSITION]");
    run.add_flag("--relogin", args->relogin,
                 "After the session drops, log in again (phone confirmation, then QR) and carry on; exit 1 only "
                 "when that login is refused or not confirmed in time, 3 when WeChatKickedLogins sessions in a "
                 "row ended within WeChatKickedWithinSeconds of their login");
    run.add_option("--relogin-timeout", args->reloginSeconds, "How long a re-login may wait for its confirmation")
            ->type_name("SECONDS")
            ->check(CLI::PositiveNumber);
    run.add_option("--qr-file", args->qrFile, "Also save each new login QR picture there")
            ->type_name("PATH")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

}  // namespace kestrin::cli
