// kestrinctl post: deal posting and broadcast without a window, through the
// App's own scheduler and broadcast (those of the window), on its data directory.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/first_run_notice.h"
#include "cli/cli_context.h"
#include "cli/command_groups.h"
#include "jinbao/jinbao_web.h"
#include "jinbao/jinbao_site.h"
#include "jinbao/position_files.h"
#include "posting/broadcast.h"
#include "posting/posting_compose.h"
#include "posting/posting_row.h"
#include "posting/posting_scheduler.h"
#include "services/downloader.h"
#include "wechat/message_sender.h"
#include "wechat/wx_protocol.h"

namespace kestrin::cli {
namespace {

using nlohmann::ordered_json;

// A goods file that cannot be read is a usage error, as a wrong option is.
int Usage(const std::string& why) {
    CliContext::Error("kestrinctl: " + why);
    return kExitUsage;
}

int Failed(const std::string& why) {
    CliContext::Error(why);
    return kExitFailed;
}

class EventPrinter final : public posting::PostingObserver {
public:
    void Sent(const posting::SendRecord& r) override {
        ordered_json line{{"event", "send"},
                          {"kind", r.kind == posting::SendRecord::Kind::Text ? "text" : "image"},
                          {"group", r.groupName},
                          {"to", r.toUserName}};
        if (!r.goodsId.empty()) line["goodsId"] = r.goodsId;
        if (r.kind == posting::SendRecord::Kind::Text) {
            line["text"] = r.text;
        } else {
            line["picture"] = r.text;
            line["bytes"] = r.bytes;
        }
        line["ok"] = r.outcome.Ok();
        if (!r.outcome.Ok()) line["error"] = r.outcome.Describe();
        // The server's receipt; a dry run has none, as nothing reached a server.
        if (!r.sent.msgId.empty()) line["msgId"] = r.sent.msgId;
        if (!r.sent.clientMsgId.empty()) line["clientMsgId"] = r.sent.clientMsgId;
        if (dryRun) line["dryRun"] = true;
        CliContext::Emit(line);
    }
    void StatusChanged(std::uint64_t, const std::string& goodsId, std::string_view status) override {
        CliContext::Emit({{"event", "status"}, {"goodsId", goodsId}, {"status", status}});
    }
    void Paused(std::int64_t ms) override { CliContext::Emit({{"event", "pause"}, {"ms", ms}}); }
    void Stopped(posting::PostingStop reason) override {
        CliContext::Emit({{"event", "stop"}, {"reason", posting::PostingStopName(reason)}});
    }

    bool dryRun = false;
};

// --dry-run: every message is composed, links included, and nothing is sent
// or downloaded. Each send answers with an empty receipt: no message id, since
// no server ever saw it.
class DryRunSender final : public wechat::MessageSender {
public:
    Result<wechat::SentMessage> SendText(std::string_view, std::string_view, std::stop_token) override { return {}; }
    Result<wechat::SentMessage> SendImage(std::string_view, std::string_view, std::stop_token) override { return {}; }
};
class DryRunDownloader final : public services::Downloader {
public:
    Result<std::string> Download(const std::string&, std::stop_token) override { return {}; }
};

bool SelectMode(state::WindowState& w, const std::string& mode) {
    state::CheckField* chosen = mode == "image-text" ? &w.modeImageTextRadio
                                : mode == "text"     ? &w.modeTextRadio
                                : mode == "qr"       ? &w.modeQrImageRadio
                                : mode == "qr-text"  ? &w.modeQrImageTextRadio
                                                     : nullptr;
    if (!chosen) return false;
    for (auto* radio : {&w.modeImageTextRadio, &w.modeTextRadio, &w.modeQrImageRadio, &w.modeQrImageTextRadio})
        radio->SetChecked(radio == chosen);
    return true;
}

struct Group {
    std::string name;
    std::string userName;
};

// Groups by user name ("@@…") or by nickname among the contacts' groups;
// the stored session is opened for the contacts when a nickname needs them.
std::optional<std::vector<Group>> ResolveGroups(app::App& app, const std::vector<std::string>& names,
                                                std::stop_token stop, bool& sessionOpen) {
    std::vector<Group> groups;
    std::vector<wechat::WxContact> contacts;
    bool loaded = false;
    for (const std::string& name : names) {
        if (name.rfind("@@", 0) == 0) {
            groups.push_back({name, name});
            continue;
        }
        if (!loaded) {
            if (!app.Driver().OpenStoredSession(stop)) {
                CliContext::Error(kNoSessionText);
                return std::nullopt;
            }
            sessionOpen = true;
            Result<std::vector<wechat::WxContact>> read = app.WxClient().GetContacts(stop);
            if (!read) {
                CliContext::Error("读取联系人失败：" + read.outcome.Describe());
                return std::nullopt;
            }
            contacts = std::move(read.value);
            // Groups outside the address book that webwxinit told of (its
            // contact list, the recent chats) count as well.
            const wechat::ContactNews news = app.WxClient().TakeContactNews();
            std::vector<std::string> unsaved;
            for (const auto& contact : news.changed)
                if (contact.userName.rfind("@@", 0) == 0) unsaved.push_back(contact.userName);
            for (const auto& userName : news.recentChats)
                if (userName.rfind("@@", 0) == 0) unsaved.push_back(userName);
            if (!unsaved.empty()) {
                Result<std::vector<wechat::WxContact>> more = app.WxClient().GetContactsByName(unsaved, stop);
                // Without them only the address book's groups are found.
                if (more) contacts.insert(contacts.end(), more.value.begin(), more.value.end());
                else CliContext::Error("读取群信息失败：" + more.outcome.Describe());
            }
            loaded = true;
        }
        const Group* found = nullptr;
        Group match;
        for (const auto& contact : contacts) {
            if (contact.userName.rfind("@@", 0) != 0) continue;
            if (contact.nickName == name || wechat::CleanName(contact.nickName) == name) {
                match = {name, contact.userName};
                found = &match;
                break;
            }
        }
        if (!found) {
            CliContext::Error("找不到群: " + name);
            return std::nullopt;
        }
        groups.push_back(*found);
    }
    return groups;
}

// Goods from the JSON lines of `kestrinctl jinbao goods|hot`; lines without
// a goodsId (the count) are skipped.
std::optional<std::vector<jinbao::GoodsItem>> ReadGoodsLines(std::istream& in, std::string& why) {
    std::vector<jinbao::GoodsItem> goods;
    std::string line;
    int number = 0;
    auto text = [](const nlohmann::json& j, const char* key) -> std::string {
        if (!j.contains(key) || j[key].is_null()) return {};
        return j[key].is_string() ? j[key].get<std::string>() : j[key].dump();
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            why = "goods line " + std::to_string(number) + " is not a JSON object";
            return std::nullopt;
        }
        if (!j.contains("goodsId")) continue;
        jinbao::GoodsItem item;
        item.goodsId = text(j, "goodsId");
        item.goodsName = text(j, "goodsName");
        item.goodsImageUrl = text(j, "goodsImageUrl");
        item.minGroupPrice = text(j, "minGroupPrice");
        item.couponDiscount = text(j, "couponDiscount");
        item.promotionRate = text(j, "promotionRate");
        item.soldQuantity = text(j, "soldQuantity");
        item.couponRemainQuantity = text(j, "couponRemainQuantity");
        item.unit = text(j, "unit") == "fen" ? jinbao::MoneyUnit::Fen : jinbao::MoneyUnit::Thousandth;
        item.goodsSign = text(j, "goodsSign");
        item.searchId = text(j, "searchId");
        goods.push_back(std::move(item));
    }
    return goods;
}

// Each group a goods or a broadcast missed, and why.
ordered_json MissedJson(const std::vector<posting::MissedGroup>& missed) {
    ordered_json list = ordered_json::array();
    for (const posting::MissedGroup& m : missed) {
        ordered_json entry;
        if (!m.goodsId.empty()) entry["goodsId"] = m.goodsId;
        entry["group"] = m.groupName;
        entry["to"] = m.toUserName;
        entry["error"] = m.reason;
        list.push_back(std::move(entry));
    }
    return list;
}

// The owner's channel in `post run`: alerts still queued (the run's end) get
// this long to leave, then notifystop (its own 3 s at most).
constexpr std::chrono::milliseconds kOwnerFlush{4000};

// What 开始发单 answers in a `post run`: its posting ends with the command.
constexpr const char* kStoppedBeforePostingText = "已停止发单：这次 post run 还没开始发送，不会再发送";
constexpr const char* kStartInPostRunText =
        "这是 kestrinctl post run 的发单：停止后这次运行就结束了，不能再开始；要再发单请重新运行 post run";

// Stops the owner's channel when `post run` ends, whichever way it ends.
struct OwnerChannelEnd {
    app::App& app;
    ~OwnerChannelEnd() {
        app.Owner().SetFlushTime(kOwnerFlush);
        app.Owner().Stop();
    }
};

struct RunOptions {
    std::vector<std::string> groups, goodsIds, sets;
    std::optional<std::string> goodsFile, mode, goodsInterval, groupInterval;
    bool dryRun = false;
    // Handed to the App's posting; they live as long as the command line.
    EventPrinter printer;
    DryRunSender drySender;
    DryRunDownloader dryDownloader;
};

int Run(CliContext& context, RunOptions& options) {
    std::string why;
    std::vector<jinbao::GoodsItem> fileGoods;
    if (options.goodsFile) {
        std::ifstream file;
        std::istream* in = &std::cin;
        if (*options.goodsFile != "-") {
            file.open(*options.goodsFile);
            if (!file) return Usage("cannot read " + *options.goodsFile);
            in = &file;
        }
        auto read = ReadGoodsLines(*in, why);
        if (!read) return Usage(why);
        fileGoods = std::move(*read);
    }

    app::App& app = context.App();
    state::WindowState& w = app.State();
    if (options.mode) SelectMode(w, *options.mode);
    app.Overrides() = OverridesOf(options.sets);
    // Before the first login on this data directory: the risk of a real account.
    if (!app::HasStoredSession(app.DataDir())) std::cerr << app::AccountRiskNotice() << std::flush;
    app.Owner().SetStartPostingAnswer(kStartInPostRunText);
    // The owner's 停止发单 while the run is still opening its session: no goods
    // is posted. Outlives the channel, which ownerEnd below stops.
    std::atomic<bool> ownerStopped = false;
    app.Owner().SetStopBeforePosting([&app, &ownerStopped] {
        if (app.Posting().Scheduler().LastStop()) return std::string("当前没有在发单");
        ownerStopped = true;
        return std::string(kStoppedBeforePostingText);
    });
    // The settings and the --set values, as the window starts; the owner's
    // channel too. A newer published version ends the run as it ends the window's.
    if (!app.Start()) return kExitFailed;
    const OwnerChannelEnd ownerEnd{app};
    if (const Outcome owner = app.Owner().LastStart(); !options.dryRun && !owner && !owner.errorText.empty())
        CliContext::Error("kestrinctl: the owner channel is not running: " + owner.errorText);
    app.WaitForBackgroundWork();  // the start-up position refresh
    if (options.goodsInterval) w.goodsIntervalEdit.SetText(*options.goodsInterval);
    if (options.groupInterval) w.groupIntervalEdit.SetText(*options.groupInterval);
    if (options.mode) SelectMode(w, *options.mode);
    // Every group would only get "推广位设置有问题" without the position list.
    if (w.pidCombo.Items().empty()) return Failed("没有推广位，请先获取授权 (kestrinctl auth code CODE)");

    const std::stop_token stop = context.StopToken();
    bool sessionOpen = false;
    const auto groups = ResolveGroups(app, options.groups, stop, sessionOpen);
    if (!groups) return kExitFailed;
    if (!options.dryRun && !sessionOpen && !app.Driver().OpenStoredSession(stop)) return Failed(kNoSessionText);

    std::vector<jinbao::GoodsItem> goods = std::move(fileGoods);
    if (!options.goodsIds.empty()) {
        const jinbao::JinbaoSite& site = app.JinbaoGoodsSource();
        for (const std::string& id : options.goodsIds) {
            const auto list = site.Goods({1, 0, id}, stop);
            const jinbao::GoodsItem* found = nullptr;
            // The open platform's lists name goods by sign only: a search by
            // the id that finds one goods found that one.
            for (const auto& item : list.goods)
                if (item.goodsId == id || (item.goodsId.empty() && list.goods.size() == 1)) found = &item;
            if (!found) return Failed("找不到商品: " + id + (list.outcome ? "" : " (" + list.outcome.Describe() + ")"));
            goods.push_back(*found);
        }
    }

    const std::filesystem::path tgIni = app.DataDir() / "tg.ini";
    for (const Group& group : *groups)
        w.postingGroupList.AddRow({group.name, group.userName, jinbao::ReadGroupPid(tgIni, group.name)});
    for (const auto& item : goods) w.postingGoodsList.AddRow(posting::PostingRowOf(item));

    // The window's scheduler, with the ports and the observer this command
    // gave the App; nobody is left to press Stop.
    posting::PostingScheduler& scheduler = app.Posting().Scheduler();
    scheduler.SetStopWhenNothingWaits(true);
    std::optional<posting::PostingStop> reason;
    if (ownerStopped) {
        // Stopped by the owner before the first goods: the stop is told as the button's would be.
        reason = posting::PostingStop::User;
        options.printer.Stopped(*reason);
        app.Owner().OnPostingStopped(*reason);
    } else {
        scheduler.Start();
        if (ownerStopped) scheduler.Stop();  // asked while the posting began
        {
            std::stop_callback onSignal(stop, [&scheduler] { scheduler.RequestAbort(); });
            scheduler.WaitUntilIdle();
        }
        scheduler.Abort();
        reason = scheduler.LastStop();
    }
    if (reason == posting::PostingStop::Aborted) {
        // An abort tells no observer; the owner hears of it as of any stop.
        options.printer.Stopped(*reason);
        app.Owner().OnPostingStopped(*reason);
    }
    // What the server took: a goods that some group missed fails the run.
    const posting::PostingSummary summary = scheduler.LastRun();
    ordered_json line{{"event", "summary"}, {"posted", summary.posted}, {"notPosted", summary.notPosted}};
    line["missed"] = MissedJson(summary.missed);
    CliContext::Emit(line);
    if (!summary.missed.empty()) return kExitFailed;
    return reason && (posting::IsFailureStop(*reason) || *reason == posting::PostingStop::Aborted) ? kExitFailed
                                                                                                  : kExitOk;
}

struct BroadcastOptions {
    std::vector<std::string> groupNames;
    std::optional<std::string> image, interval;
    std::string text;
    EventPrinter printer;  // handed to the App's broadcast
};

int BroadcastCommand(CliContext& context, const BroadcastOptions& options) {
    const std::vector<std::string>& groupNames = options.groupNames;
    const std::optional<std::string>& image = options.image;
    const std::optional<std::string>& interval = options.interval;
    const std::string& text = options.text;

    app::App& app = context.App();
    state::WindowState& w = app.State();
    w.broadcastTextEdit.SetText(text);
    w.broadcastImageUrlEdit.SetText(image.value_or(""));
    w.broadcastIntervalEdit.SetText(interval.value_or(w.broadcastIntervalEdit.DefaultText()));

    const std::stop_token stop = context.StopToken();
    // An empty text sends nothing, so it needs no session either.
    if (!text.empty()) {
        bool sessionOpen = false;
        const auto groups = ResolveGroups(app, groupNames, stop, sessionOpen);
        if (!groups) return kExitFailed;
        if (!sessionOpen && !app.Driver().OpenStoredSession(stop)) return Failed(kNoSessionText);
        for (const Group& group : *groups) w.broadcastGroupList.AddRow({group.name, group.userName});
    }

    posting::Broadcast& broadcast = app.Posting().BroadcastRun();
    broadcast.Start();
    {
        std::stop_callback onSignal(stop, [&broadcast] { broadcast.RequestAbort(); });
        broadcast.WaitUntilIdle();
    }
    broadcast.Abort();
    const auto result = broadcast.LastResult();
    if (result.emptyText) return Failed(posting::kEmptyBroadcastText);
    ordered_json line{{"event", "summary"}, {"groups", w.broadcastGroupList.Count()},
                      {"taken", result.groupsTaken}};
    line["missed"] = MissedJson(result.missed);
    CliContext::Emit(line);
    const bool complete = result.groups == static_cast<int>(w.broadcastGroupList.Count());
    return result.allSent && complete && !stop.stop_requested() ? kExitOk : kExitFailed;
}

CLI::Option* AddOnce(CLI::App& command, const std::string& name, std::optional<std::string>& into,
                     const std::string& description, const std::string& valueName) {
    return command.add_option(name, into, description)->type_name(valueName);
}

void AddRunCommand(CLI::App& post, ChosenCommand& chosen) {
    auto o = std::make_shared<RunOptions>();
    CLI::App& run = AddCommand(post, "run",
                               "Post goods to groups through the window's scheduler; stops once no goods waits",
                               chosen, [o](CliContext& context) { return Run(context, *o); },
                               [o](RunSetup& setup) {
                                   o->printer.dryRun = o->dryRun;
                                   setup.app.postingObserver = &o->printer;
                                   // The owner hears of the run and may stop it; a dry run reaches nobody.
                                   setup.app.ownerChannel = !o->dryRun;
                                   if (!o->dryRun) return;
                                   setup.app.postSender = &o->drySender;
                                   setup.app.postDownloader = &o->dryDownloader;
                               });
    AddRepeatedOption(run, "--group", o->groups, "A group's nickname among the contacts, or its user name "
                                                 "\"@@...\"; repeatable",
                      "NICKNAME")
            ->required();
    // The goods come from one of two places.
    CLI::Option_group* source = run.add_option_group("Goods", "Either --goods or --goods-file");
    AddRepeatedOption(*source, "--goods", o->goodsIds, "A goods id; repeatable", "ID");
    AddOnce(*source, "--goods-file", o->goodsFile, "The JSON lines `kestrinctl jinbao goods|hot` print; - for stdin",
            "FILE|-");
    source->require_option(1);
    AddOnce(run, "--mode", o->mode, "What each post sends", "MODE")
            ->check(CLI::IsMember({"image-text", "text", "qr", "qr-text"}));
    AddOnce(run, "--goods-interval", o->goodsInterval, "Seconds between goods", "S")->check(Seconds());
    AddOnce(run, "--group-interval", o->groupInterval, "Seconds between groups", "S")->check(Seconds());
    AddSetOption(run, o->sets);
    run.add_flag("--dry-run", o->dryRun, "Ask for the links and compose every message; send nothing");
}

void AddBroadcastCommand(CLI::App& post, ChosenCommand& chosen) {
    auto o = std::make_shared<BroadcastOptions>();
    CLI::App& broadcast = AddCommand(post, "broadcast", "Send one text, and a picture, to groups", chosen,
                                     [o](CliContext& context) { return BroadcastCommand(context, *o); },
                                     [o](RunSetup& setup) { setup.app.postingObserver = &o->printer; });
    AddRepeatedOption(broadcast, "--group", o->groupNames,
                      "A group's nickname among the contacts, or its user name \"@@...\"; repeatable", "NICKNAME")
            ->required();
    AddOnce(broadcast, "--image", o->image, "The address of the picture sent first", "URL");
    AddOnce(broadcast, "--interval", o->interval, "Seconds between groups", "S")->check(Seconds());
    AddPositional(broadcast, "TEXT", o->text, "The text; put it after -- when it begins with '-'");
}

}  // namespace

void AddPostCommands(CLI::App& root, ChosenCommand& chosen) {
    CLI::App& post = AddGroup(root, "post", "Deal posting and broadcast without a window");
    AddRunCommand(post, chosen);
    AddBroadcastCommand(post, chosen);
}

}  // namespace kestrin::cli
