// The open platform's router replies as each call reads them: the gateway is
// a stub that answers every call with the input.
#include <string>

#include "data/clock.h"
#include "fuzz_input.h"
#include "jinbao/orders.h"
#include "jinbao/positions.h"
#include "jinbao/promotion.h"
#include "jinbao/router_call.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin;
    const std::string reply(fuzz::AsText(data, size));
    const ManualClock clock = ManualClock::AtUnixMilliseconds(1543651200123);
    jinbao::OpenPlatformSettings settings{"https://gw.example.invalid/api/router", "client", "secret"};
    const jinbao::RouterClient router([&](const std::string&) { return reply; }, settings, clock);
    (void)jinbao::QueryOrderDetail(router, "token", "181201-100000000000002");
    (void)jinbao::QueryOrderList(router, "token", "1543593600", "1543680000");
    (void)jinbao::RefreshPromotionPositions(router, "token");
    (void)jinbao::GeneratePromotionUrl(router, "token", "8526789_123456789", jinbao::GoodsRef{"424242"});
    (void)jinbao::GenerateCmsSign(router, "token", "8526789_123456789");
    JsonDoc doc;
    doc.Parse(reply);
    (void)jinbao::RouterErrorCode(doc);
    (void)jinbao::RouterErrorText(doc);
    return 0;
}
