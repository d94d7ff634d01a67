// kestrinctl post: deal posting and broadcast without a window, through the
// same scheduler and broadcast as the window, on the app's data directory.
#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "cli/bot_app.h"
#include "cli/json_user_interface.h"
#include "cli/cli_context.h"
#include "data/clock.h"
#include "jinbao/jinbao_web.h"
#include "jinbao/position_files.h"
#include "posting/broadcast.h"
#include "posting/network_ports.h"
#include "posting/posting_compose.h"
#include "posting/posting_row.h"
#include "posting/posting_scheduler.h"
#include "state/user_interface.h"
#include "wechat/web_wx_client.h"
#include "wechat/wx_protocol.h"

namespace kestrin::cli {
namespace {

using nlohmann::ordered_json;

constexpr const char* kUsage =
        "post run --group NICKNAME... (--goods ID... | --goods-file FILE|-) [--mode image-text|text|qr|qr-text] "
        "[--goods-interval S] [--group-interval S] [--set CONTROL=VALUE]... [--dry-run] | "
        "post broadcast --group NICKNAME... [--image URL] [--interval S] TEXT";
constexpr const char* kNoSessionText = "没有可用的微信会话，请先运行 kestrinctl wx login";

int Usage(const std::string& why = {}) {
    if (!why.empty()) CliContext::Error(why);
    std::cerr << "usage: kestrinctl [--data-dir DIR] [--config FILE] " << kUsage << '\n';
    return kExitUsage;
}

int Failed(const std::string& why) {
    CliContext::Error(why);
    return kExitFailed;
}

class EventPrinter final : public posting::PostingObserver {
public:
    explicit EventPrinter(bool dryRun) : dryRun_(dryRun) {}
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
        line["ok"] = r.ok;
        if (dryRun_) line["dryRun"] = true;
        CliContext::Emit(line);
    }
    void StatusChanged(std::uint64_t, const std::string& goodsId, std::string_view status) override {
        CliContext::Emit({{"event", "status"}, {"goodsId", goodsId}, {"status", status}});
    }
    void Paused(std::int64_t ms) override { CliContext::Emit({{"event", "pause"}, {"ms", ms}}); }
    void Stopped(posting::PostingStop reason) override {
        CliContext::Emit({{"event", "stop"}, {"reason", posting::PostingStopName(reason)}});
    }

private:
    bool dryRun_;
};

// --dry-run: every message is composed, links included, and nothing is sent
// or downloaded.
class DryRunSender final : public posting::PostSender {
public:
    bool SendText(const std::string&, const std::string&, std::stop_token) override { return true; }
    bool SendImage(const std::string&, const std::string&, std::stop_token) override { return true; }
};
class DryRunDownloader final : public posting::Downloader {
public:
    std::string Download(const std::string&, std::stop_token) override { return {}; }
};

bool IsSeconds(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && at == end && std::isfinite(value) && value >= 0;
}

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

// Everything a post command runs on: the app's objects without a window and
// a WeChat client on its session.
struct PostRig {
    explicit PostRig(CliContext& context)
        : app(Options(context), clock, ui), wx(app.WxClient()) {}

    static app::AppOptions Options(const CliContext& context) {
        app::AppOptions options;
        options.dataDir = context.DataDir();
        options.configFile = context.ConfigFilePath();
        options.startSession = false;  // posting uses the stored session; no login, no monitor
        return options;
    }

    // Groups by user name ("@@…") or by nickname among the contacts' groups.
    std::optional<std::vector<Group>> ResolveGroups(const std::vector<std::string>& names, std::stop_token stop,
                                                    bool& sessionOpen) {
        std::vector<Group> groups;
        std::vector<wechat::WxContact> contacts;
        bool loaded = false;
        for (const std::string& name : names) {
            if (name.rfind("@@", 0) == 0) {
                groups.push_back({name, name});
                continue;
            }
            if (!loaded) {
                if (!OpenSession(stop)) {
                    CliContext::Error(kNoSessionText);
                    return std::nullopt;
                }
                sessionOpen = true;
                wx.GetContacts(contacts, stop);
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

    bool OpenSession(std::stop_token stop) {
        wx.LoadSession();
        std::string nickName, signature, skey;
        wx.InitSession(nickName, signature, skey, stop);
        return !nickName.empty();
    }

    SystemClock clock;
    JsonLinesUserInterface ui;
    app::App app;
    wechat::WebWxClient& wx;
};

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
        goods.push_back(std::move(item));
    }
    return goods;
}

struct RunOptions {
    std::vector<std::string> groups, goodsIds;
    app::ControlOverrides overrides;
    std::optional<std::string> goodsFile, mode, goodsInterval, groupInterval;
    bool dryRun = false;
};

std::optional<RunOptions> ParseRun(const CommandArgs& args, std::string& why) {
    RunOptions o;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::size_t next = i;
        if (TakeSetOption(args, &next, o.overrides, &why)) {
            if (!why.empty()) return std::nullopt;
            i = next - 1;
            continue;
        }
        const std::string& a = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        std::string v;
        if (a == "--dry-run") {
            o.dryRun = true;
        } else if (a == "--group" && value(v)) {
            o.groups.push_back(v);
        } else if (a == "--goods" && value(v)) {
            o.goodsIds.push_back(v);
        } else if (a == "--goods-file" && !o.goodsFile && value(v)) {
            o.goodsFile = v;
        } else if (a == "--mode" && !o.mode && value(v)) {
            o.mode = v;
        } else if (a == "--goods-interval" && !o.goodsInterval && value(v) && IsSeconds(v)) {
            o.goodsInterval = v;
        } else if (a == "--group-interval" && !o.groupInterval && value(v) && IsSeconds(v)) {
            o.groupInterval = v;
        } else {
            why = "bad option: " + a;
            return std::nullopt;
        }
    }
    if (o.groups.empty()) why = "--group is required";
    else if (o.goodsIds.empty() == !o.goodsFile) why = "give either --goods or --goods-file";
    return why.empty() ? std::optional<RunOptions>(std::move(o)) : std::nullopt;
}

int Run(CliContext& context, const CommandArgs& args) {
    std::string why;
    const auto options = ParseRun(args, why);
    if (!options) return Usage(why);

    std::vector<jinbao::GoodsItem> fileGoods;
    if (options->goodsFile) {
        std::ifstream file;
        std::istream* in = &std::cin;
        if (*options->goodsFile != "-") {
            file.open(*options->goodsFile);
            if (!file) return Usage("cannot read " + *options->goodsFile);
            in = &file;
        }
        auto read = ReadGoodsLines(*in, why);
        if (!read) return Usage(why);
        fileGoods = std::move(*read);
    }

    auto rig = std::make_unique<PostRig>(context);
    state::WindowState& w = rig->app.State();
    if (options->mode && !SelectMode(w, *options->mode)) return Usage("unknown mode: " + *options->mode);
    rig->app.Overrides() = options->overrides;
    // The settings and the --set values, as the window starts.
    // A newer published version ends the run as it ends the window's.
    if (!rig->app.Start()) return kExitFailed;
    rig->app.WaitForBackgroundWork();  // the start-up position refresh
    if (options->goodsInterval) w.goodsIntervalEdit.SetText(*options->goodsInterval);
    if (options->groupInterval) w.groupIntervalEdit.SetText(*options->groupInterval);
    if (options->mode) SelectMode(w, *options->mode);
    // Every group would only get "推广位设置有问题" without the position list.
    if (w.pidCombo.Items().empty()) return Failed("没有推广位，请先获取授权 (kestrinctl auth code CODE)");

    const std::stop_token stop = context.StopToken();
    bool sessionOpen = false;
    const auto groups = rig->ResolveGroups(options->groups, stop, sessionOpen);
    if (!groups) return kExitFailed;
    if (!options->dryRun && !sessionOpen && !rig->OpenSession(stop)) return Failed(kNoSessionText);

    std::vector<jinbao::GoodsItem> goods = std::move(fileGoods);
    if (!options->goodsIds.empty()) {
        const jinbao::JinbaoWebClient site(rig->app.Engine(), rig->app.Config().Get("JinbaoWebHost"), stop);
        for (const std::string& id : options->goodsIds) {
            const auto list = jinbao::QueryGoodsList(site, {1, 0, id});
            const jinbao::GoodsItem* found = nullptr;
            for (const auto& item : list.goods)
                if (item.goodsId == id) found = &item;
            if (!found) return Failed("找不到商品: " + id + (list.errorMsg.empty() ? "" : " (" + list.errorMsg + ")"));
            goods.push_back(*found);
        }
    }

    const std::filesystem::path tgIni = rig->app.DataDir() / "tg.ini";
    for (const Group& group : *groups)
        w.postingGroupList.AddRow({group.name, group.userName, jinbao::ReadGroupPid(tgIni, group.name)});
    for (const auto& item : goods) w.postingGoodsList.AddRow(posting::PostingRowOf(item));

    posting::WebWxPostSender wxSender(rig->wx);
    DryRunSender drySender;
    posting::EngineDownloader engineDownloader(rig->app.Engine());
    DryRunDownloader dryDownloader;
    posting::RouterLinkSource links(rig->app.Engine(), jinbao::OpenPlatformSettings::From(rig->app.Config()),
                                    rig->app.Tokens(), rig->clock, rig->app.Config().Get("JinbaoWebHost"));
    posting::SteadyPause pause;
    EventPrinter printer(options->dryRun);
    posting::PostSender& sender = options->dryRun ? static_cast<posting::PostSender&>(drySender) : wxSender;
    posting::Downloader& downloader =
            options->dryRun ? static_cast<posting::Downloader&>(dryDownloader) : engineDownloader;
    app::App& app = rig->app;
    posting::PostingScheduler scheduler(w, rig->ui, app.EmojiWords(), [&app] { return app.PidPrefix(); },
                                        posting::PostingPorts{sender, links, downloader, pause}, &printer);
    scheduler.SetStopWhenNothingWaits(true);
    scheduler.Start();
    {
        std::stop_callback onSignal(stop, [&scheduler] { scheduler.RequestAbort(); });
        scheduler.WaitUntilIdle();
    }
    scheduler.Abort();
    const auto reason = scheduler.LastStop();
    if (reason == posting::PostingStop::Aborted) printer.Stopped(*reason);
    return reason && (posting::IsFailureStop(*reason) || *reason == posting::PostingStop::Aborted) ? kExitFailed
                                                                                                  : kExitOk;
}

int BroadcastCommand(CliContext& context, const CommandArgs& args) {
    std::vector<std::string> groupNames;
    std::optional<std::string> image, interval, text;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--") {
            if (text || i + 2 != args.size()) return Usage("one TEXT after --");
            text = args[++i];
        } else if (a == "--group" && hasValue) {
            groupNames.push_back(args[++i]);
        } else if (a == "--image" && hasValue && !image) {
            image = args[++i];
        } else if (a == "--interval" && hasValue && !interval && IsSeconds(args[i + 1])) {
            interval = args[++i];
        } else if (a.rfind("--", 0) != 0 && !text) {
            text = a;
        } else {
            return Usage("bad option: " + a);
        }
    }
    if (groupNames.empty() || !text) return Usage("--group and TEXT are required");

    auto rig = std::make_unique<PostRig>(context);
    state::WindowState& w = rig->app.State();
    w.broadcastTextEdit.SetText(*text);
    w.broadcastImageUrlEdit.SetText(image.value_or(""));
    w.broadcastIntervalEdit.SetText(interval.value_or(w.broadcastIntervalEdit.DefaultText()));

    const std::stop_token stop = context.StopToken();
    // An empty text sends nothing, so it needs no session either.
    if (!text->empty()) {
        bool sessionOpen = false;
        const auto groups = rig->ResolveGroups(groupNames, stop, sessionOpen);
        if (!groups) return kExitFailed;
        if (!sessionOpen && !rig->OpenSession(stop)) return Failed(kNoSessionText);
        for (const Group& group : *groups) w.broadcastGroupList.AddRow({group.name, group.userName});
    }

    posting::WebWxPostSender sender(rig->wx);
    posting::EngineDownloader downloader(rig->app.Engine());
    posting::SteadyPause pause;
    EventPrinter printer(false);
    posting::Broadcast broadcast(w, rig->ui, sender, downloader, pause, &printer);
    broadcast.Start();
    {
        std::stop_callback onSignal(stop, [&broadcast] { broadcast.RequestAbort(); });
        broadcast.WaitUntilIdle();
    }
    broadcast.Abort();
    const auto result = broadcast.LastResult();
    if (result.emptyText) return Failed(posting::kEmptyBroadcastText);
    const bool complete = result.groups == static_cast<int>(w.broadcastGroupList.Count());
    return result.allSent && complete && !stop.stop_requested() ? kExitOk : kExitFailed;
}

int RunPost(CliContext& context, const CommandArgs& args) {
    if (args.empty()) return Usage();
    if (args[0] == "run") return Run(context, args);
    if (args[0] == "broadcast") return BroadcastCommand(context, args);
    return Usage();
}

const CommandRegistration kRegistration("post", kUsage, RunPost);

}  // namespace
}  // namespace kestrin::cli
