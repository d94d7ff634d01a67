// The work the window hands to workers (the link check, the position
// refresh) and the help links.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app_fixture.h"
#include "posting/link_check.h"
#include "state/action_table.h"
#include "support/recording_user_interface.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kestrin::app {
namespace {


class LinkCheckTest : public testing::SimAppTest {
protected:
    void SetUp() override {
        SimAppTest::SetUp();
        if (HasFatalFailure()) return;
    }
    // The next request for path answers a redirect to location after delayMs.
    void Redirect(const std::string& path, const std::string& location, int delayMs = 0) {
        nlohmann::json rule = {{"path", path},     {"action", "reply"},
                               {"status", 302},    {"headers", {{"Location", location}}},
                               {"delayMs", delayMs}, {"body", ""}};
        ASSERT_EQ(sim_.Control("fault", rule).status, 200);
    }
    int RequestsFor(const std::string& path) const {
        int count = 0;
        for (const auto& entry : sim_.Journal())
            if (entry["path"] == path) ++count;
        return count;
    }

    SystemClock clock_;
    kestrin::testing::RecordingUserInterface ui_;
};

TEST_F(LinkCheckTest, FillsThePositionIdOnAWorkerOneCheckAtATime) {
    Redirect("/p/abc", "https://mobile.kestrin.localhost/goods.html?goods_id=1&pid=8526789_60000002&cpsSign=x", 400);
    App app(options_, clock_, ui_);
    posting::LinkCheck check(app.State(), app.Engine());
    state::ActionTable actions;
    check.RegisterActions(actions);
    app.State().linkCheckUrlEdit.SetText(sim_.Url("mobile.kestrin.localhost", "/p/abc"));
    app.State().linkCheckPidEdit.SetText("旧值");

    ASSERT_TRUE(check.Start());
    EXPECT_FALSE(check.Start()) << "a second click while one runs does nothing";
    actions.Run("linkCheckButton");
    check.Wait();
    EXPECT_EQ(app.State().linkCheckPidEdit.Text(), "8526789_60000002");
    EXPECT_EQ(RequestsFor("/p/abc"), 1);
}

TEST_F(LinkCheckTest, NoRedirectOrALastPidEmptiesTheField) {
    struct Case {
        const char* name;
        const char* location;  // nullptr: the page answers 200 without one
    } cases[] = {
        {"pid last", "https://mobile.kestrin.localhost/goods.html?goods_id=1&pid=8526789_60000002"},
        {"no redirect", nullptr},
    };
    App app(options_, clock_, ui_);
    posting::LinkCheck check(app.State(), app.Engine());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.location) Redirect("/p/last", c.location);
        app.State().linkCheckUrlEdit.SetText(sim_.Url(c.location ? "mobile.kestrin.localhost" : "pages.kestrin.localhost",
                                                      c.location ? "/p/last" : "/help.html"));
        app.State().linkCheckPidEdit.SetText("旧值");
        ASSERT_TRUE(check.Start());
        check.Wait();
        EXPECT_EQ(app.State().linkCheckPidEdit.Text(), "");
    }
}

TEST_F(LinkCheckTest, APositionRefreshRunsOnItsWorkerAndASecondClickWhileItRunsDoesNothing) {
    ASSERT_EQ(sim_.Control("config", {{"openPlatform", {{"accessTokens", {"tok"}}}}}).status, 200);
    nlohmann::json slow = {{"path", "/api/router*"}, {"action", "pass"}, {"delayMs", 400}};
    ASSERT_EQ(sim_.Control("fault", slow).status, 200);
    App app(options_, clock_, ui_);
    app.Routers().Tokens().Set({"tok", "r", "1765700000"});

    app.Actions().Run("refreshPidsButton");
    app.Actions().Run("refreshPidsButton");  // while the first runs: nothing more is asked
    app.WaitForBackgroundWork();
    EXPECT_EQ(app.State().pidCombo.Items().size(), 3u);
    int queries = 0;
    for (const auto& entry : sim_.Journal())
        if (entry["path"].get<std::string>().find("pdd.ddk.oauth.goods.pid.query") != std::string::npos) ++queries;
    EXPECT_EQ(queries, 1);
}

TEST(HelpLinksTest, WithoutConfiguredPagesTheShippedOnesOpen) {
    testing::AppRig rig;
    App& app = rig.Restart();
    app.Actions().Run("helpLink");
    app.Actions().Run("pidHelpLink");
    auto opened = rig.Ui().OpenedUrls();
    ASSERT_EQ(opened.size(), 2u);
    for (const auto& [url, page] : {std::pair{opened[0], "index.html"}, std::pair{opened[1], "authorization.html"}}) {
        ASSERT_TRUE(url.starts_with("file:///")) << url;
        std::filesystem::path file = url.substr(std::string("file://").size());
        EXPECT_EQ(file.filename(), page);
        std::string html = kestrin::testing::ReadFileBytes(file);
        EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
        // Every page the shipped pages link to ships with them.
        for (std::size_t at = html.find("href=\""); at != std::string::npos; at = html.find("href=\"", at + 1)) {
            std::string target = html.substr(at + 6, html.find('"', at + 6) - at - 6);
            EXPECT_TRUE(std::filesystem::is_regular_file(file.parent_path() / target)) << target;
        }
    }
}

}  // namespace
}  // namespace kestrin::app
