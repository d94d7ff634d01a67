// kestrinctl jinbao: the Jinbao web interface. The site's login cookie lives
// in the data directory's cookie store, so `jinbao login` once serves later runs.
#include <cstdlib>
#include <charconv>
#include <iostream>
#include <string>

#include "cli/cli_context.h"
#include "data/numbers.h"
#include "jinbao/jinbao_web.h"

namespace kestrin::cli {
namespace {

using nlohmann::ordered_json;

constexpr const char* kUsage =
        "jinbao login MOBILE (password on stdin or in KESTRIN_JINBAO_PASSWORD) | goods [--keyword K] "
        "[--category N] [--page N] | hot | orders PID_ID FROM TO | stats FROM TO | promo-image PID_ID GOODS_ID";
constexpr const char* kPasswordVariable = "KESTRIN_JINBAO_PASSWORD";

int Usage() {
    std::cerr << "usage: kestrinctl [--data-dir DIR] [--config FILE] " << kUsage << '\n';
    return kExitUsage;
}

int SiteFailed(const std::string& errorCode, const std::string& errorMsg) {
    CliContext::Error("多多进宝返回错误 " + (errorCode.empty() ? std::string("(无回复)") : errorCode) + ": " +
                      errorMsg);
    return kExitFailed;
}

bool ParseWhole(const std::string& text, std::int64_t& into) {
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, into);
    return !text.empty() && error == std::errc() && at == end;
}

// Never from the command line, where every user of the machine can read it.
std::string Password() {
    if (const char* fromEnvironment = std::getenv(kPasswordVariable)) return fromEnvironment;
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int Login(const jinbao::JinbaoWebClient& site, const std::string& mobile) {
    const auto outcome = jinbao::PasswordLogin(site, mobile, Password());
    if (!outcome.ok) {
        CliContext::Error(outcome.message.empty() ? "登陆失败" : outcome.message);
        return kExitFailed;
    }
    CliContext::Emit({{"login", true}, {"message", outcome.message}});
    return kExitOk;
}

int EmitGoods(const jinbao::GoodsListResult& result) {
    if (result.errorCode != jinbao::kJinbaoOk) return SiteFailed(result.errorCode, result.errorMsg);
    for (const auto& goods : result.goods) {
        CliContext::Emit({{"goodsId", goods.goodsId},
                          {"goodsName", goods.goodsName},
                          {"goodsImageUrl", goods.goodsImageUrl},
                          {"minGroupPrice", goods.minGroupPrice},
                          {"couponDiscount", goods.couponDiscount},
                          {"unit", goods.unit == jinbao::MoneyUnit::Fen ? "fen" : "thousandth"},
                          {"priceYuan", goods.PriceYuan()},
                          {"couponYuan", goods.CouponYuan()},
                          {"promotionRate", goods.promotionRate},
                          {"promotionPercent", goods.PromotionPercent()},
                          {"soldQuantity", goods.soldQuantity},
                          {"couponRemainQuantity", goods.couponRemainQuantity}});
    }
    CliContext::Emit({{"count", result.goods.size()}});
    return kExitOk;
}

int Goods(const jinbao::JinbaoWebClient& site, const CommandArgs& args) {
    jinbao::GoodsQuery query;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return Usage();
        const std::string& option = args[i];
        const std::string& value = args[i + 1];
        if (option == "--keyword") {
            query.keyword = value;
        } else if (option == "--category") {
            if (!ParseWhole(value, query.categoryId)) return Usage();
        } else if (option == "--page") {
            if (!ParseWhole(value, query.pageNumber) || query.pageNumber < 1) return Usage();
        } else {
            return Usage();
        }
    }
    return EmitGoods(jinbao::QueryGoodsList(site, query));
}

int Orders(const jinbao::JinbaoWebClient& site, const std::string& pid, const std::string& from,
           const std::string& to) {
    const auto list = jinbao::QuerySiteOrders(site, from, to, pid);
    if (list.errorCode != jinbao::kJinbaoOk) return SiteFailed(list.errorCode, list.errorMsg);
    for (const auto& order : list.orders) {
        CliContext::Emit({{"orderStatusDesc", order.orderStatusDesc},
                          {"promotionAmount", order.promotionAmount},
                          {"promotionYuan", LeadingNumber(order.promotionAmount) / 100}});
    }
    CliContext::Emit({{"count", list.orders.size()}});
    return kExitOk;
}

int Stats(const jinbao::JinbaoWebClient& site, const std::string& from, const std::string& to) {
    const auto stats = jinbao::QueryOrderStats(site, from, to);
    if (stats.errorCode != jinbao::kJinbaoOk) return SiteFailed(stats.errorCode, stats.errorMsg);
    CliContext::Emit({{"clickNum", stats.clickNum},
                      {"payOrderNum", stats.payOrderNum},
                      {"groupSuccessNum", stats.groupSuccessNum},
                      {"payFeeAmount", stats.payFeeAmount},
                      {"groupFeeAmount", stats.groupFeeAmount},
                      {"payFeeYuan", LeadingNumber(stats.payFeeAmount) / 100},
                      {"groupFeeYuan", LeadingNumber(stats.groupFeeAmount) / 100}});
    return kExitOk;
}

int PromoImage(const jinbao::JinbaoWebClient& site, const std::string& pid, const std::string& goodsId) {
    const auto image = jinbao::CreatePromotionImage(site, pid, goodsId);
    if (image.address.empty()) return SiteFailed(image.errorCode, image.errorMsg);
    CliContext::Emit({{"url", image.address}});
    return kExitOk;
}

int RunJinbao(CliContext& context, const CommandArgs& args) {
    if (args.empty()) return Usage();
    const std::string& command = args[0];
    const std::size_t count = args.size() - 1;
    const jinbao::JinbaoWebClient site(context.Engine(), context.Config().Get("JinbaoWebHost"), context.StopToken());
    if (command == "login" && count == 1) return Login(site, args[1]);
    if (command == "goods") return Goods(site, args);
    if (command == "hot" && count == 0) return EmitGoods(jinbao::QueryHotList(site));
    if (command == "orders" && count == 3) return Orders(site, args[1], args[2], args[3]);
    if (command == "stats" && count == 2) return Stats(site, args[1], args[2]);
    if (command == "promo-image" && count == 2) return PromoImage(site, args[1], args[2]);
    return Usage();
}

const CommandRegistration kRegistration("jinbao", kUsage, RunJinbao);

}  // namespace
}  // namespace kestrin::cli
