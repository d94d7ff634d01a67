// kestrinctl ddk: the open-platform router calls made with the token that
// `kestrinctl auth code` keeps in ac.ini, through the App's router source (a
// token that is due is renewed first, as the window does).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_context.h"
#include "cli/command_groups.h"
#include "data/clock.h"
#include "data/numbers.h"
#include "jinbao/orders.h"
#include "jinbao/positions.h"
#include "cli/qr_terminal.h"
#include "jinbao/promotion.h"
#include "jinbao/registration.h"
#include "jinbao/router_call.h"
#include "jinbao/unix_seconds.h"

namespace kestrin::cli {
namespace {

using nlohmann::ordered_json;

constexpr const char* kNoTokenText = "请先获取授权 (kestrinctl auth code CODE)";

// The stored tokens in use, then the client (renewing a due token) and the
// token of the moment, in that order.
struct Ddk {
    explicit Ddk(CliContext& context)
        : routers(context.App().Routers()),
          warning(routers.LoadStoredTokens()),
          router(routers.Router(context.StopToken())),
          token(routers.AccessToken()) {
        if (!warning.empty()) CliContext::Error(warning);
    }
    app::RenewingRouters& routers;
    std::string warning;
    jinbao::RouterClient router;
    std::string token;
};

int Failed(const std::string& why) {
    CliContext::Error(why);
    return kExitFailed;
}

int Pids(Ddk& ddk) {
    const jinbao::PositionRefresh refresh = jinbao::RefreshPromotionPositions(ddk.router, ddk.token);
    for (const auto& position : refresh.positions) {
        CliContext::Emit({{"name", position.name},
                          {"number", position.number},
                          {"pid", jinbao::JoinPositionId(refresh.pidPrefix, position.number)}});
    }
    if (!refresh.outcome) CliContext::Error(refresh.outcome.Describe());
    if (refresh.positions.empty()) return kExitFailed;
    CliContext::Emit({{"pidPrefix", refresh.pidPrefix}, {"count", refresh.positions.size()}});
    return kExitOk;
}

// A position number becomes a whole id with the account's prefix, which the
// position list tells; a whole id is taken as it is.
std::string PositionIdOf(Ddk& ddk, const std::string& pidNumber, std::string& why) {
    if (pidNumber.find('_') != std::string::npos) return pidNumber;
    const auto refresh = jinbao::RefreshPromotionPositions(ddk.router, ddk.token);
    if (refresh.pidPrefix.empty()) {
        why = "推广位前缀未知: " + refresh.outcome.Describe();
        return {};
    }
    return refresh.pidPrefix + "_" + pidNumber;
}

int PromoUrl(Ddk& ddk, const std::string& pidNumber, const std::string& goodsId, bool wechatLink) {
    std::string why;
    const std::string pid = PositionIdOf(ddk, pidNumber, why);
    if (pid.empty()) return Failed(why);
    const auto urls = jinbao::GeneratePromotionUrl(ddk.router, ddk.token, pid, {goodsId});
    if (!urls.registrationLink.empty())
        CliContext::Emit({{"pid", pid}, {"registered", false}, {"registrationLink", urls.registrationLink}});
    const std::string url = urls.Link(wechatLink);
    if (url.empty()) return Failed("没有推广链接: " + urls.outcome.Describe());
    CliContext::Emit({{"pid", pid},
                      {"goodsId", goodsId},
                      {"url", url},
                      {"shortUrl", urls.shortUrl},
                      {"weAppWebViewShortUrl", urls.weAppWebViewShortUrl},
                      {"mobileShortUrl", urls.mobileShortUrl},
                      {"weixinShortLink", urls.weixinShortLink}});
    return kExitOk;
}

int CmsSign(Ddk& ddk, const std::string& pidNumber) {
    std::string why;
    const std::string pid = PositionIdOf(ddk, pidNumber, why);
    if (pid.empty()) return Failed(why);
    const auto sign = jinbao::GenerateCmsSign(ddk.router, ddk.token, pid);
    if (sign.sign.empty()) return Failed("没有商城签名: " + sign.outcome.Describe());
    CliContext::Emit({{"pid", pid}, {"sign", sign.sign}, {"shortUrl", sign.shortUrl}});
    return kExitOk;
}

int Order(Ddk& ddk, const std::string& orderSn) {
    const auto detail = jinbao::QueryOrderDetail(ddk.router, ddk.token, orderSn);
    if (detail.outcome.serviceCode == jinbao::kNoSuchOrderCode) return Failed("订单不存在: " + detail.outcome.errorText);
    if (detail.orderSn.empty()) return Failed("查询失败: " + detail.outcome.Describe());
    CliContext::Emit({{"orderSn", detail.orderSn},
                      {"orderStatusDesc", detail.orderStatusDesc},
                      {"promotionAmount", detail.promotionAmount},
                      {"promotionYuan", LeadingNumber(detail.promotionAmount) / 100}});
    return kExitOk;
}

int Orders(Ddk& ddk, const std::string& from, const std::string& to) {
    const auto start = jinbao::UnixSecondsTextOfDate(from);
    const auto end = jinbao::UnixSecondsTextOfDate(to);
    if (!start || !end) return Failed("dates are year-month-day, as 2018-12-01");  // checked while parsing
    const auto list = jinbao::QueryOrderList(ddk.router, ddk.token, *start, *end);
    if (list.totalCount.empty()) return Failed("查询失败: " + list.outcome.Describe());
    if (list.bounded)
        CliContext::Error("只列出前" + std::to_string(list.orders.size()) + "条订单，请缩短日期范围");
    for (const auto& order : list.orders) {
        // A pay time no clock can hold is shown as "" rather than guessed.
        const auto payTime = UnixSecondsMoment(LeadingNumber(order.orderPayTime));
        CliContext::Emit({{"orderSn", order.orderSn},
                          {"pId", order.pId},
                          {"orderPayTime", order.orderPayTime},
                          {"payTime", payTime ? ChinaDateTimeText(*payTime) : std::string()},
                          {"orderAmount", order.orderAmount},
                          {"promotionAmount", order.promotionAmount},
                          {"orderYuan", LeadingNumber(order.orderAmount) / 100},
                          {"promotionYuan", LeadingNumber(order.promotionAmount) / 100},
                          {"orderStatusDesc", order.orderStatusDesc}});
    }
    CliContext::Emit({{"totalCount", list.totalCount}, {"listed", list.orders.size()},
                      {"startUpdateTime", *start}, {"endUpdateTime", *end}});
    return kExitOk;
}

// The registration of one position, or of every listed position: its state
// and, when unregistered, the link (and its QR code on stderr) that registers it.
int Authority(Ddk& ddk, const std::string& pidNumber) {
    std::vector<std::string> pids;
    if (!pidNumber.empty()) {
        std::string why;
        const std::string pid = PositionIdOf(ddk, pidNumber, why);
        if (pid.empty()) return Failed(why);
        pids.push_back(pid);
    } else {
        const jinbao::PositionRefresh refresh = jinbao::RefreshPromotionPositions(ddk.router, ddk.token);
        if (refresh.positions.empty()) return Failed(refresh.outcome.Describe());
        for (const auto& position : refresh.positions)
            pids.push_back(jinbao::JoinPositionId(refresh.pidPrefix, position.number));
    }
    bool allKnown = true;
    for (const std::string& pid : pids) {
        const Result<bool> registered = jinbao::CheckRegistration(ddk.router, ddk.token, pid);
        if (!registered) {
            CliContext::Error(pid + ": " + registered.outcome.Describe());
            allKnown = false;
            continue;
        }
        ordered_json line{{"pid", pid}, {"registered", registered.value}};
        if (!registered.value) {
            const Result<std::string> link = jinbao::RegistrationLink(ddk.router, ddk.token, pid);
            line["registrationLink"] = link.value;
            if (link) {
                CliContext::Error(jinbao::NotRegisteredMessage(pid, link.value));
                DrawQrCode(link.value);
            } else {
                CliContext::Error(pid + ": " + link.outcome.Describe());
            }
        }
        CliContext::Emit(line);
    }
    return allKnown ? kExitOk : kExitFailed;
}

// The router calls but the position list want the stored token.
template <typename Body>
CommandRun WithToken(Body body) {
    return [body](CliContext& context) {
        Ddk ddk(context);
        if (ddk.token.empty()) return Failed(kNoTokenText);
        return body(ddk);
    };
}

const CLI::Validator kDate(
        [](std::string& text) {
            return jinbao::UnixSecondsTextOfDate(text) ? std::string() : "dates are year-month-day, as 2018-12-01";
        },
        "");

constexpr const char* kPidHelp = "A position number, or a whole PREFIX_NUMBER id";

}  // namespace

void AddDdkCommands(CLI::App& root, ChosenCommand& chosen) {
    CLI::App& ddk = AddGroup(root, "ddk", "Open-platform router calls with the token `kestrinctl auth code` keeps");
    AddCommand(ddk, "pids", "List the promotion positions", chosen, [](CliContext& context) {
        Ddk ddk(context);
        return Pids(ddk);
    });

    struct PromoUrlArguments {
        std::string pid, goodsId;
        bool wechatLink = false;
    };
    auto promo = std::make_shared<PromoUrlArguments>();
    CLI::App& promoUrl = AddCommand(ddk, "promo-url", "The promotion link of a goods for a position", chosen,
                                    WithToken([promo](Ddk& d) {
                                        return PromoUrl(d, promo->pid, promo->goodsId, promo->wechatLink);
                                    }));
    AddPositional(promoUrl, "PID_NUMBER", promo->pid, kPidHelp);
    AddPositional(promoUrl, "GOODS_ID", promo->goodsId, "The goods");
    promoUrl.add_flag("--wechat-link", promo->wechatLink, "Print the WeChat web-view short link as url");

    auto cmsPid = std::make_shared<std::string>();
    AddPositional(AddCommand(ddk, "cms-sign", "The mall sign of a position", chosen,
                             WithToken([cmsPid](Ddk& d) { return CmsSign(d, *cmsPid); })),
                  "PID_NUMBER", *cmsPid, kPidHelp);

    auto orderSn = std::make_shared<std::string>();
    AddPositional(AddCommand(ddk, "order", "One order's detail", chosen,
                             WithToken([orderSn](Ddk& d) { return Order(d, *orderSn); })),
                  "ORDER_SN", *orderSn, "The order number");

    auto authorityPid = std::make_shared<std::string>();
    AddCommand(ddk, "authority", "Whether positions are registered, with the link that registers them", chosen,
               WithToken([authorityPid](Ddk& d) { return Authority(d, *authorityPid); }))
            .add_option("--pid", *authorityPid, std::string(kPidHelp) + "; every listed position when left out");

    auto dates = std::make_shared<std::pair<std::string, std::string>>();
    CLI::App& orders = AddCommand(ddk, "orders", "The orders updated between two dates", chosen,
                                  WithToken([dates](Ddk& d) { return Orders(d, dates->first, dates->second); }));
    AddPositional(orders, "FROM", dates->first, "The first day, as 2018-12-01")->check(kDate);
    AddPositional(orders, "TO", dates->second, "The last day, as 2018-12-01")->check(kDate);
}

}  // namespace kestrin::cli
