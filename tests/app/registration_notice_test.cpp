// A position that is not registered: the user is shown its registration link
// (as a link message, which the window draws with its QR code), once; after
// registering through that link, links for it come.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app_fixture.h"
#include "data/clock.h"
#include "jinbao/promotion.h"
#include "support/recording_user_interface.h"

namespace kestrin::app {
namespace {

constexpr const char* kUnregistered = "8526789_60000002";

class RegistrationNoticeTest : public testing::SimAppTest {
protected:
    void SetUp() override {
        SimAppTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(sim_.Control("config", {{"openPlatform",
                                           {{"accessTokens", {"tok"}}, {"unregisteredPids", {kUnregistered}}}}})
                          .status,
                  200);
        app_ = std::make_unique<App>(options_, clock_, ui_);
        app_->Routers().Tokens().Set({"tok", "refresh", std::to_string(UnixSeconds(clock_.Now()))});
    }
    jinbao::PromotionUrls Link() const {
        return jinbao::GeneratePromotionUrl(app_->Routers().Router({}), "tok", kUnregistered, {"21468300001", "", ""});
    }

    SystemClock clock_;
    kestrin::testing::RecordingUserInterface ui_;
    std::unique_ptr<App> app_;
};

TEST_F(RegistrationNoticeTest, TheUserGetsTheRegistrationLinkOnceAndLinksComeAfterRegistering) {
    const jinbao::PromotionUrls refused = Link();
    EXPECT_EQ(refused.outcome.kind, FailureKind::NotRegistered);
    ASSERT_NE(refused.registrationLink.find("/r/"), std::string::npos) << refused.registrationLink;
    const auto messages = ui_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].link, refused.registrationLink);
    EXPECT_NE(messages[0].text.find(std::string("推广位 ") + kUnregistered + " 尚未备案"), std::string::npos)
            << messages[0].text;
    // The link is the box's own line, not repeated in the text.
    EXPECT_EQ(messages[0].text.find(refused.registrationLink), std::string::npos);
    EXPECT_NE(app_->State().logEdit.Text().find(refused.registrationLink), std::string::npos);

    // Asked again before registering: refused, but not shown twice.
    EXPECT_EQ(Link().outcome.kind, FailureKind::NotRegistered);
    EXPECT_EQ(ui_.Messages().size(), 1u);

    // The user opens the link on the phone (it redirects to the registration page).
    const auto visit = sim_.Get(refused.registrationLink);
    ASSERT_TRUE(visit.Ok());
    const std::string page = sim_.Get(visit.status == 302 ? visit.Header("Location") : refused.registrationLink).body;
    const jinbao::PromotionUrls after = Link();
    EXPECT_TRUE(after.outcome.Ok()) << after.outcome.Describe() << page;
    EXPECT_FALSE(after.shortUrl.empty());
}

}  // namespace
}  // namespace kestrin::app
