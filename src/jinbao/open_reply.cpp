#include "jinbao/open_reply.h"

namespace kestrin::jinbao {

Outcome OpenPlatformOutcome(const RouterReply& reply) {
    Outcome outcome = reply.outcome;
    if (outcome.kind != FailureKind::Refused) return outcome;
    const std::string code = RouterErrorCode(reply.doc);
    const std::string subCode = reply.doc.GetText("error_response.sub_code");
    for (std::string_view risk : kRiskControlCodes) {
        if (code == risk || subCode == risk) outcome.kind = FailureKind::RiskControlled;
    }
    return outcome;
}

Outcome ExpectResponse(const RouterReply& reply, std::string_view responseKey) {
    Outcome outcome = OpenPlatformOutcome(reply);
    if (outcome && reply.doc.TypeOf(responseKey) != kJsonObject)
        outcome = Outcome::Failure(FailureKind::BadReply, "reply without " + std::string(responseKey));
    return outcome;
}

void AddCustomParameters(const OpenPlatformSettings& settings, std::vector<RouterParam>& params) {
    if (!settings.customParameters.empty()) params.emplace_back("custom_parameters", settings.customParameters);
}

std::string JsonStringArray(const std::vector<std::string>& values) {
    std::string text = "[";
    for (const std::string& value : values) {
        if (text.size() > 1) text += ',';
        text += JsonQuote(value);
    }
    return text + "]";
}

}  // namespace kestrin::jinbao
