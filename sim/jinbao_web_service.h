#pragma once
// The Jinbao web site's JSON interface (jinbao host, /network/api/...): goods
// list, hot list, order list, order statistics, promotion picture and the
// password login whose session cookie the other endpoints require.
#include <memory>
#include <optional>

#include "platform_state.h"
#include "platform_text.h"
#include "service.h"

namespace kestrin::sim {

class JinbaoWebService : public Service {
public:
    explicit JinbaoWebService(std::shared_ptr<PlatformState> state);
    bool Handle(const Request& request, const ResponderPtr& responder) override;
    void Reset() override;
    void Configure(const nlohmann::json& config) override;  // key "jinbao"

    static constexpr const char* kSessionCookie = "PASS_ID";
    static constexpr int kOk = 1000000;
    static constexpr int kBadRequest = 40000;
    static constexpr int kNotLoggedIn = 40001;
    static constexpr int kLoginFailed = 43002;

private:
    Response Login(const nlohmann::json& body);
    OrderedJson GoodsList(const nlohmann::json& body) const;
    OrderedJson TopGoods() const;
    OrderedJson OrderList(const nlohmann::json& body) const;
    OrderedJson OrderStats(const nlohmann::json& body) const;
    OrderedJson PromotionImage(const nlohmann::json& body) const;

    std::shared_ptr<PlatformState> state_;
};

// True when the request carries the cookie of a live Jinbao web session.
bool HasJinbaoSession(const Request& request, const PlatformState& state);

OrderedJson JinbaoSuccess(OrderedJson result);
OrderedJson JinbaoError(int code, const std::string& message);

}  // namespace kestrin::sim
