// The source setting and how the platform's order statuses read for the
// agents' count.
#include <gtest/gtest.h>

#include "jinbao/jinbao_site.h"
#include "platform/config.h"

namespace kestrin::jinbao {
namespace {

TEST(JinbaoSource, OnlyWebChoosesTheWebSite) {
    EXPECT_EQ(JinbaoSourceOf(platform::Config::Defaults()), JinbaoSource::OpenApi);
    EXPECT_EQ(JinbaoSourceOf("web"), JinbaoSource::Web);
    for (const char* other : {"openapi", "", "Web", "web ", "site"})
        EXPECT_EQ(JinbaoSourceOf(other), JinbaoSource::OpenApi) << other;
}

TEST(OrderStatusText, StatusesReadAsTheSiteNamedThemElseKeepTheirOwnText) {
    struct Case {
        const char* status;
        const char* desc;
        const char* text;
    };
    for (const Case& c : {Case{"0", "已支付", "已支付待成团"}, Case{"1", "已成团", "已成团"},
                          Case{"2", "确认收货", "确认收货"}, Case{"3", "审核成功", "确认收货"},
                          Case{"5", "已经结算", "已结算"}, Case{"4", "审核失败（不可提现）", "审核失败（不可提现）"},
                          Case{"-1", "未支付", "未支付"}, Case{"", "已结算", "已结算"}})
        EXPECT_EQ(OrderStatusText(c.status, c.desc), c.text) << c.status << " " << c.desc;
}

}  // namespace
}  // namespace kestrin::jinbao
