#include "jinbao/registration.h"

#include "jinbao/promotion.h"
#include "jinbao/reply_fields.h"

namespace kestrin::jinbao {

Result<bool> CheckRegistration(const RouterClient& router, std::string_view accessToken,
                               const std::string& positionId) {
    const std::shared_ptr<RouterSession>& session = router.Settings().session;
    if (session && session->KnownRegistered(positionId)) return {Outcome::Success(), true};
    RouterRequest request;
    request.method = kAuthorityQueryMethod;
    request.timestamp = router.Timestamp(false);
    request.ownParams = {{"pid", positionId}};
    if (!router.Settings().customParameters.empty())
        request.ownParams.emplace_back("custom_parameters", router.Settings().customParameters);
    const RouterReply reply = router.Call(accessToken, request);
    if (reply.outcome.kind == FailureKind::NotRegistered) return {Outcome::Success(), false};
    if (!reply.outcome) return {reply.outcome, false};
    const std::string bind = FieldText(reply.doc, "authority_query_response.bind");
    if (bind.empty()) return {Outcome::Failure(FailureKind::BadReply, "reply without bind"), false};
    const bool registered = bind == "1";
    if (session && registered) session->KeepRegistered(positionId);
    return {Outcome::Success(), registered};
}

Result<std::string> RegistrationLink(const RouterClient& router, std::string_view accessToken,
                                     const std::string& positionId) {
    RouterRequest request;
    request.method = kRegistrationUrlMethod;
    request.timestamp = router.Timestamp(false);
    request.ownParams = {{"channel_type", "10"}, PositionIdListParam(positionId)};
    if (!router.Settings().customParameters.empty())
        request.ownParams.emplace_back("custom_parameters", router.Settings().customParameters);
    request.ownParams.emplace_back("generate_short_url", "true");
    const RouterReply reply = router.Call(accessToken, request);
    if (!reply.outcome) return {reply.outcome, {}};
    const std::string item = "rp_promotion_url_generate_response.url_list[0].";
    for (const char* field : {"mobile_short_url", "short_url", "mobile_url", "url"}) {
        std::string link = reply.doc.GetText(item + field);
        if (!link.empty()) return {Outcome::Success(), std::move(link)};
    }
    return {Outcome::Failure(FailureKind::BadReply, "回复中没有备案链接"), {}};
}

std::string NotRegisteredMessage(std::string_view positionId, std::string_view link) {
    std::string text = "推广位 " + std::string(positionId) + " 尚未备案，生成的链接无法使用。\r\n请用手机打开下面的备案链接（或扫描二维码）完成备案：";
    if (!link.empty()) text += "\r\n" + std::string(link);
    return text;
}

}  // namespace kestrin::jinbao
