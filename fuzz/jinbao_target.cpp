// The Jinbao web site's replies as each call reads them.
#include <string>

#include "fuzz_input.h"
#include "jinbao/jinbao_web.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin::jinbao;
    const JinbaoReply reply = ParseJinbaoReply(std::string(kestrin::fuzz::AsText(data, size)));
    (void)ReadGoodsList(reply, "result.goodsList", MoneyUnit::Thousandth);
    (void)ReadGoodsList(reply, "result.list", MoneyUnit::Fen);
    (void)ReadSiteOrders(reply);
    (void)ReadOrderStats(reply);
    (void)ReadPromotionImage(reply);
    (void)LoginMessage(reply.outcome);
    return 0;
}
