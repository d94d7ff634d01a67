// kestrinctl ddk: the open-platform router calls made with the token that
// `kestrinctl auth code` keeps in ac.ini.
#include <iostream>
#include <string>

#include "cli/cli_context.h"
#include "data/clock.h"
#include "data/numbers.h"
#include "jinbao/ac_ini.h"
#include "jinbao/orders.h"
#include "jinbao/positions.h"
#include "jinbao/promotion.h"
#include "jinbao/router_call.h"
#include "jinbao/unix_seconds.h"

namespace kestrin::cli {
namespace {

using nlohmann::ordered_json;

constexpr const char* kUsage =
        "ddk pids | promo-url PID_NUMBER GOODS_ID [--wechat-link] | cms-sign PID_NUMBER | order ORDER_SN | "
        "orders FROM TO  (dates as 2018-12-01; PID_NUMBER may also be a whole PREFIX_NUMBER id)";
constexpr const char* kNoTokenText = "请先获取授权 (kestrinctl auth code CODE)";

struct Ddk {
    explicit Ddk(CliContext& context)
        : context(context),
          stored(jinbao::ReadAcIni(context.DataDir() / "ac.ini", context.Seal())),
          token(stored.accessToken),
          router(context.Engine(), jinbao::OpenPlatformSettings::From(context.Config()), clock,
                 context.StopToken()) {
        if (!stored.warning.empty()) CliContext::Error(stored.warning);
    }
    CliContext& context;
    SystemClock clock;
    jinbao::StoredTokens stored;
    std::string token;
    jinbao::RouterClient router;
};

int Usage() {
    std::cerr << "usage: kestrinctl [--data-dir DIR] [--config FILE] " << kUsage << '\n';
    return kExitUsage;
}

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
    if (!refresh.message.empty()) CliContext::Error(refresh.message);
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
        why = "推广位前缀未知: " + refresh.message;
        return {};
    }
    return refresh.pidPrefix + "_" + pidNumber;
}

int PromoUrl(Ddk& ddk, const std::string& pidNumber, const std::string& goodsId, bool wechatLink) {
    std::string why;
    const std::string pid = PositionIdOf(ddk, pidNumber, why);
    if (pid.empty()) return Failed(why);
    const auto urls = jinbao::GeneratePromotionUrl(ddk.router, ddk.token, pid, goodsId);
    const std::string& url = wechatLink ? urls.weAppWebViewShortUrl : urls.shortUrl;
    if (url.empty()) return Failed("没有推广链接: " + urls.errorText);
    CliContext::Emit({{"pid", pid},
                      {"goodsId", goodsId},
                      {"url", url},
                      {"shortUrl", urls.shortUrl},
                      {"weAppWebViewShortUrl", urls.weAppWebViewShortUrl}});
    return kExitOk;
}

int CmsSign(Ddk& ddk, const std::string& pidNumber) {
    std::string why;
    const std::string pid = PositionIdOf(ddk, pidNumber, why);
    if (pid.empty()) return Failed(why);
    const auto sign = jinbao::GenerateCmsSign(ddk.router, ddk.token, pid);
    if (sign.sign.empty()) return Failed("没有商城签名: " + sign.errorText);
    CliContext::Emit({{"pid", pid}, {"sign", sign.sign}});
    return kExitOk;
}

int Order(Ddk& ddk, const std::string& orderSn) {
    const auto detail = jinbao::QueryOrderDetail(ddk.router, ddk.token, orderSn);
    if (detail.errorCode == jinbao::kNoSuchOrderCode) return Failed("订单不存在: " + detail.errorText);
    if (detail.orderSn.empty()) return Failed("查询失败: " + detail.errorText);
    CliContext::Emit({{"orderSn", detail.orderSn},
                      {"orderStatusDesc", detail.orderStatusDesc},
                      {"promotionAmount", detail.promotionAmount},
                      {"promotionYuan", LeadingNumber(detail.promotionAmount) / 100}});
    return kExitOk;
}

int Orders(Ddk& ddk, const std::string& from, const std::string& to) {
    const auto start = jinbao::UnixSecondsTextOfDate(from);
    const auto end = jinbao::UnixSecondsTextOfDate(to);
    if (!start || !end) {
        CliContext::Error("dates are year-month-day, as 2018-12-01");
        return Usage();
    }
    const auto list = jinbao::QueryOrderList(ddk.router, ddk.token, *start, *end);
    if (list.totalCount.empty()) return Failed("查询失败: " + list.errorText);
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

int RunDdk(CliContext& context, const CommandArgs& args) {
    if (args.empty()) return Usage();
    const std::string& command = args[0];
    const std::size_t count = args.size() - 1;
    const bool known = (command == "pids" && count == 0) ||
                       (command == "promo-url" && (count == 2 || (count == 3 && args[3] == "--wechat-link"))) ||
                       (command == "cms-sign" && count == 1) || (command == "order" && count == 1) ||
                       (command == "orders" && count == 2);
    if (!known) return Usage();
    Ddk ddk(context);
    if (command == "pids") return Pids(ddk);
    if (ddk.token.empty()) return Failed(kNoTokenText);
    if (command == "promo-url") return PromoUrl(ddk, args[1], args[2], count == 3);
    if (command == "cms-sign") return CmsSign(ddk, args[1]);
    if (command == "order") return Order(ddk, args[1]);
    return Orders(ddk, args[1], args[2]);
}

const CommandRegistration kRegistration("ddk", kUsage, RunDdk);

}  // namespace
}  // namespace kestrin::cli
