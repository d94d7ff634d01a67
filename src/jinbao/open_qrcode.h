#pragma once
// The picture the platform makes for one goods and position: the QR code of
// the goods' mini-program page (pdd.ddk.oauth.weapp.qrcode.url.gen). It is
// the code alone, not the web site's composed promotion picture.
#include <string>
#include <string_view>
#include <vector>

#include "data/json_doc.h"
#include "data/outcome.h"
#include "jinbao/router_call.h"

namespace kestrin::jinbao {

inline constexpr std::string_view kWeAppQrCodeMethod = "pdd.ddk.oauth.weapp.qrcode.url.gen";

// Own parameters: p_id, goods_sign_list=["SIGN"], custom_parameters when set.
std::vector<RouterParam> WeAppQrCodeParams(const OpenPlatformSettings& settings, std::string_view positionId,
                                           std::string_view goodsSign);
// weapp_qrcode_generate_response.url ("" when missing).
std::string ReadWeAppQrCodeUrl(const JsonDoc& reply);
// The picture's address; a reply without one is BadReply.
Result<std::string> WeAppQrCodeUrl(const RouterClient& router, std::string_view accessToken,
                                   std::string_view positionId, std::string_view goodsSign);

}  // namespace kestrin::jinbao
