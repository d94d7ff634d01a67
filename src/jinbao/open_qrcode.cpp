#include "jinbao/open_qrcode.h"

#include "jinbao/open_reply.h"

namespace kestrin::jinbao {

std::vector<RouterParam> WeAppQrCodeParams(const OpenPlatformSettings& settings, std::string_view positionId,
                                           std::string_view goodsSign) {
    std::vector<RouterParam> params{{"p_id", std::string(positionId)},
                                    {"goods_sign_list", JsonStringArray({std::string(goodsSign)})}};
    AddCustomParameters(settings, params);
    return params;
}

std::string ReadWeAppQrCodeUrl(const JsonDoc& reply) { return reply.GetText("weapp_qrcode_generate_response.url"); }

Result<std::string> WeAppQrCodeUrl(const RouterClient& router, std::string_view accessToken,
                                   std::string_view positionId, std::string_view goodsSign) {
    RouterRequest request;
    request.method = kWeAppQrCodeMethod;
    request.timestamp = router.Timestamp(false);
    request.ownParams = WeAppQrCodeParams(router.Settings(), positionId, goodsSign);
    const RouterReply reply = router.Call(accessToken, request);
    Outcome outcome = ExpectResponse(reply, "weapp_qrcode_generate_response");
    if (!outcome) return {outcome, {}};
    std::string url = ReadWeAppQrCodeUrl(reply.doc);
    if (url.empty()) return {Outcome::Failure(FailureKind::BadReply, "回复中没有二维码地址"), {}};
    return {outcome, std::move(url)};
}

}  // namespace kestrin::jinbao
