// kestrinctl jinbao: goods, hot list, orders and statistics from the source
// JinbaoSource names (the open platform by default, or the Jinbao web site),
// and the web site's login and promotion picture. The site's login cookie
// lives in the data directory's cookie store, so `jinbao login` once serves
// later runs.
#include <cstdlib>
#include <charconv>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "app/link_source.h"
#include "cli/cli_context.h"
#include "cli/command_groups.h"
#include "data/numbers.h"
#include "jinbao/jinbao_site.h"
#include "jinbao/jinbao_web.h"
#include "platform/atomic_file.h"

namespace kestrin::cli {
namespace {

using nlohmann::ordered_json;

constexpr const char* kPasswordVariable = "KESTRIN_JINBAO_PASSWORD";

int SiteFailed(const Outcome& outcome) {
    CliContext::Error("多多进宝返回错误: " + outcome.Describe());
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

int Login(const CliContext& context, const jinbao::JinbaoWebClient& site, const std::string& mobile) {
    // Nothing to sign in to: the open platform uses the authorization, so no password is asked.
    if (jinbao::JinbaoSourceOf(context.Config()) != jinbao::JinbaoSource::Web) {
        CliContext::Emit({{"login", false},
                          {"message", "JinbaoSource=openapi: no Jinbao web login is needed (kestrinctl auth code CODE)"}});
        return kExitOk;
    }
    const Outcome login = jinbao::PasswordLogin(site, mobile, Password());
    if (!login) {
        CliContext::Error("登陆失败: " + login.Describe());
        return kExitFailed;
    }
    CliContext::Emit({{"login", true}, {"message", jinbao::LoginMessage(login)}});
    return kExitOk;
}

int EmitGoods(const jinbao::GoodsListResult& result) {
    if (!result.outcome) return SiteFailed(result.outcome);
    for (const auto& goods : result.goods) {
        ordered_json line{{"goodsId", goods.goodsId},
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
                          {"couponRemainQuantity", goods.couponRemainQuantity}};
        // The open platform's goods carry the names their promotion link wants.
        if (!goods.goodsSign.empty()) {
            line["goodsSign"] = goods.goodsSign;
            line["searchId"] = goods.searchId;
        }
        CliContext::Emit(line);
    }
    CliContext::Emit({{"count", result.goods.size()}});
    return kExitOk;
}

struct GoodsArguments {
    std::string keyword, category, page;
};

int Goods(const jinbao::JinbaoSite& site, std::stop_token stop, const GoodsArguments& args) {
    jinbao::GoodsQuery query;
    query.keyword = args.keyword;
    // The numbers were checked while parsing.
    if (!args.category.empty()) ParseWhole(args.category, query.categoryId);
    if (!args.page.empty()) ParseWhole(args.page, query.pageNumber);
    return EmitGoods(site.Goods(query, std::move(stop)));
}

int Orders(const jinbao::JinbaoSite& site, std::stop_token stop, const std::string& pid, const std::string& from,
           const std::string& to) {
    const auto list = site.SiteOrders(from, to, pid, std::move(stop));
    if (!list.outcome) return SiteFailed(list.outcome);
    if (list.bounded) CliContext::Error("只列出前" + std::to_string(list.orders.size()) + "条订单，请缩短日期范围");
    for (const auto& order : list.orders) {
        CliContext::Emit({{"orderStatusDesc", order.orderStatusDesc},
                          {"promotionAmount", order.promotionAmount},
                          {"promotionYuan", LeadingNumber(order.promotionAmount) / 100}});
    }
    CliContext::Emit({{"count", list.orders.size()}});
    return kExitOk;
}

int Stats(const jinbao::JinbaoSite& site, std::stop_token stop, const std::string& from, const std::string& to) {
    const auto stats = site.Stats(from, to, std::move(stop));
    if (!stats.outcome) return SiteFailed(stats.outcome);
    // The open platform counts no clicks: null, not 0.
    CliContext::Emit({{"clickNum", stats.clicksKnown ? ordered_json(stats.clickNum) : ordered_json(nullptr)},
                      {"payOrderNum", stats.payOrderNum},
                      {"groupSuccessNum", stats.groupSuccessNum},
                      {"payFeeAmount", stats.payFeeAmount},
                      {"groupFeeAmount", stats.groupFeeAmount},
                      {"payFeeYuan", LeadingNumber(stats.payFeeAmount) / 100},
                      {"groupFeeYuan", LeadingNumber(stats.groupFeeAmount) / 100}});
    return kExitOk;
}

struct PromoImageArguments {
    std::string pid, goodsId, out;
};

// The picture as posting gets it from the configured source: the site's
// address ("url"), or the picture drawn here, written to a file ("file").
int PromoImage(CliContext& context, const PromoImageArguments& args) {
    const app::PictureSource source = app::PictureSourceOf(context.Config().Get("JinbaoSource"));
    if (source == app::PictureSource::Drawn) {
        // Drawn from goods.detail and the promotion link: the stored authorization's calls.
        const std::string warning = context.App().Routers().LoadStoredTokens();
        if (!warning.empty()) CliContext::Error(warning);
    }
    app::RouterLinkSource links(context.Engine(), context.App().Routers(), context.Config().Get("JinbaoWebHost"),
                                source);
    const Result<posting::PromotionPicture> picture =
            links.PromotionImage(args.pid, {.goodsId = args.goodsId}, context.StopToken());
    if (!picture) return SiteFailed(picture.outcome);
    if (!picture.value.url.empty()) {
        CliContext::Emit({{"url", picture.value.url}});
        return kExitOk;
    }
    const std::filesystem::path file =
            args.out.empty() ? std::filesystem::path("promotion-" + args.goodsId + "-" + args.pid + ".png")
                              : std::filesystem::path(args.out);
    if (!platform::WriteFileAtomically(file, picture.value.bytes)) {
        CliContext::Error("图片无法写入: " + file.string());
        return kExitFailed;
    }
    CliContext::Emit({{"file", std::filesystem::absolute(file).string()}, {"bytes", picture.value.bytes.size()}});
    return kExitOk;
}

template <typename Body>
CommandRun WithSite(Body body) {
    return [body](CliContext& context) {
        const jinbao::JinbaoWebClient site(context.Engine(), context.Config().Get("JinbaoWebHost"),
                                           context.StopToken());
        return body(site);
    };
}

// The goods and orders commands through the configured source.
template <typename Body>
CommandRun WithSource(Body body) {
    return [body](CliContext& context) {
        // The open platform's calls carry the stored authorization.
        if (jinbao::JinbaoSourceOf(context.Config()) != jinbao::JinbaoSource::Web) {
            const std::string warning = context.App().Routers().LoadStoredTokens();
            if (!warning.empty()) CliContext::Error(warning);
        }
        return body(context.App().JinbaoGoodsSource(), context.StopToken());
    };
}

constexpr const char* kPidIdHelp = "A whole position id, PREFIX_NUMBER";
constexpr const char* kFromHelp = "The first day, as 2018-12-01";
constexpr const char* kToHelp = "The last day, as 2018-12-01";

}  // namespace

void AddJinbaoCommands(CLI::App& root, ChosenCommand& chosen) {
    CLI::App& group = AddGroup(root, "jinbao", "Goods, orders and statistics from JinbaoSource (openapi or web); "
                                               "the web site's login (its cookie is kept in the data directory's "
                                               "cookie store)");

    auto mobile = std::make_shared<std::string>();
    AddPositional(AddCommand(group, "login",
                             "Sign in to the site; the password comes from stdin or KESTRIN_JINBAO_PASSWORD, never "
                             "the command line",
                             chosen,
                             [mobile](CliContext& context) {
                                 const jinbao::JinbaoWebClient site(context.Engine(),
                                                                    context.Config().Get("JinbaoWebHost"),
                                                                    context.StopToken());
                                 return Login(context, site, *mobile);
                             }),
                  "MOBILE", *mobile, "The account's mobile number");

    auto goods = std::make_shared<GoodsArguments>();
    CLI::App& goodsCommand = AddCommand(group, "goods", "Search the goods list", chosen,
                                        WithSource([goods](const jinbao::JinbaoSite& site, std::stop_token stop) {
                                            return Goods(site, std::move(stop), *goods);
                                        }));
    // The last of a repeated option counts.
    goodsCommand.add_option("--keyword", goods->keyword, "Search words")
            ->type_name("K")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    goodsCommand.add_option("--category", goods->category, "A category number")
            ->type_name("N")
            ->check(WholeNumber(std::numeric_limits<long long>::min()))
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    goodsCommand.add_option("--page", goods->page, "The page, from 1")
            ->type_name("N")
            ->check(WholeNumber(1))
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    AddCommand(group, "hot", "The hot list", chosen,
               WithSource([](const jinbao::JinbaoSite& site, std::stop_token stop) {
                   return EmitGoods(site.HotList(std::move(stop)));
               }));

    struct OrdersArguments {
        std::string pid, from, to;
    };
    auto orders = std::make_shared<OrdersArguments>();
    CLI::App& ordersCommand = AddCommand(group, "orders", "A position's orders between two dates", chosen,
                                         WithSource([orders](const jinbao::JinbaoSite& site, std::stop_token stop) {
                                             return Orders(site, std::move(stop), orders->pid, orders->from,
                                                           orders->to);
                                         }));
    AddPositional(ordersCommand, "PID_ID", orders->pid, kPidIdHelp);
    AddPositional(ordersCommand, "FROM", orders->from, kFromHelp);
    AddPositional(ordersCommand, "TO", orders->to, kToHelp);

    auto stats = std::make_shared<std::pair<std::string, std::string>>();
    CLI::App& statsCommand = AddCommand(group, "stats", "The promotion statistics between two dates", chosen,
                                        WithSource([stats](const jinbao::JinbaoSite& site, std::stop_token stop) {
                                            return Stats(site, std::move(stop), stats->first, stats->second);
                                        }));
    AddPositional(statsCommand, "FROM", stats->first, kFromHelp);
    AddPositional(statsCommand, "TO", stats->second, kToHelp);

    auto image = std::make_shared<PromoImageArguments>();
    CLI::App& imageCommand = AddCommand(
            group, "promo-image",
            "The promotion picture of a goods for a position (JinbaoSource=web: the site's address; otherwise "
            "drawn here and written to a file)",
            chosen, [image](CliContext& context) { return PromoImage(context, *image); });
    AddPositional(imageCommand, "PID_ID", image->pid, kPidIdHelp);
    AddPositional(imageCommand, "GOODS_ID", image->goodsId, "The goods");
    imageCommand.add_option("--out", image->out, "The file a drawn picture goes to (promotion-GOODS-PID.png)")
            ->type_name("FILE")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

}  // namespace kestrin::cli
