#include "app/chat_features.h"

namespace kestrin::app {

namespace {

class NotWired : public bot::GuideService, public bot::RebateService, public bot::OrderQueryService {
public:
    bot::GuideReply GuideByGoodsId(const std::string&, const std::string&, std::stop_token) override { return {}; }
    bot::GuideReply GuideByKeyword(const std::string&, const std::string&, std::stop_token) override { return {}; }
    std::string ClaimRebate(const std::string&, std::stop_token) override { return {}; }
    std::string QueryPassword(const std::string&) override { return {}; }
    std::string ReleasePassword(const std::string&) override { return {}; }
    std::string QueryPositionOrders(const std::string&, std::stop_token) override { return {}; }
};

}  // namespace

ChatFeatures::ChatFeatures(const net::HttpEngine& engine, const platform::Config& config, state::WindowState& state)
    : turing_(std::make_unique<bot::TuringChat>(engine, config.Get("TuringApiUrl"),
                                                [&state] { return state.turingKeyEdit.Text(); })),
      guide_(std::make_unique<NotWired>()),
      rebate_(std::make_unique<NotWired>()),
      orders_(std::make_unique<NotWired>()) {}

ChatFeatures::~ChatFeatures() = default;

bot::BotFeatures ChatFeatures::Features() { return {*guide_, *rebate_, *orders_, *turing_}; }

bot::BotFeatures ChatFeatures::TryFeatures() { return {*guide_, *rebate_, *orders_, *turing_}; }

}  // namespace kestrin::app
