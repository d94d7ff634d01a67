// The open platform's goods, order and QR code replies as each client reads
// them: the gateway is a stub that answers every call with the input.
#include <string>

#include "data/clock.h"
#include "fuzz_input.h"
#include "jinbao/open_goods.h"
#include "jinbao/open_orders.h"
#include "jinbao/open_qrcode.h"
#include "jinbao/router_call.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin;
    const std::string reply(fuzz::AsText(data, size));
    const ManualClock clock = ManualClock::AtUnixMilliseconds(1543651200123);
    jinbao::OpenPlatformSettings settings{"https://gw.example.invalid/api/router", "client", "secret"};
    const jinbao::RouterClient router([&](const std::string&) { return reply; }, settings, clock);
    (void)jinbao::SearchGoods(router, "token", jinbao::CollectionSearch(1, 13, "芒果"));
    jinbao::RecommendQuery hot;
    hot.limit = 2;
    for (const jinbao::OpenGoods& goods : jinbao::RecommendAll(router, "token", hot, 10).value.goods)
        (void)jinbao::ToGoodsItem(goods);
    (void)jinbao::GoodsDetail(router, "token", "Y9sign_J3x", "search");
    (void)jinbao::WeAppQrCodeUrl(router, "token", "8526789_123456789", "Y9sign_J3x");
    // A constant reply pages for ever: the caps end it.
    jinbao::OpenOrderPaging paging;
    paging.pageSize = 1;
    paging.maxPagesPerWindow = 3;
    paging.maxOrders = 10;
    (void)jinbao::QueryOrdersByPayTime(router, "token", 1543593600, 1543680000, paging);
    (void)jinbao::QueryOrdersByUpdateTime(router, "token", 1543593600, 1543680000, paging);
    return 0;
}
