#include "posting_sim.h"

#include "jinbao/jinbao_web.h"
#include "support/sim_client.h"

namespace kestrin::posting::testing {

void PostingSimTest::SetUp() {
    SimSuiteTest::SetUp();
    if (HasFatalFailure()) return;
    app::AppOptions options;
    options.dataDir = dir_.Path() / "data";
    // These suites test the web site's requests after its login.
    options.configFile = kestrin::testing::WebSourceConfigCopy(sim_->ConfigFile(), dir_.Path());
    options.keyFile = dir_.Path() / "seal.key";
    options.startSession = false;
    app_ = std::make_unique<app::App>(options, clock_, ui_);
    app_->Start();
}

void PostingSimTest::TearDown() { app_.reset(); }

void PostingSimTest::LoginToJinbao() {
    const jinbao::JinbaoWebClient site(app_->Engine(), app_->Config().Get("JinbaoWebHost"));
    ASSERT_TRUE(jinbao::PasswordLogin(site, "13800138000", "kestrin123"));
}

void PostingSimTest::Click(const std::string& control) { ASSERT_TRUE(app_->Actions().Run(control)) << control; }

nlohmann::json SimGoods(std::int64_t id, const std::string& name, std::int64_t price, std::int64_t coupon,
                        std::int64_t rate, std::int64_t sold, bool hot) {
    return {{"goodsId", id},           {"goodsName", name},    {"minGroupPrice", price},
            {"couponDiscount", coupon}, {"promotionRate", rate}, {"soldQuantity", sold},
            {"couponRemainQuantity", 500}, {"categoryId", 13}, {"hot", hot}};
}

std::vector<std::string> Column(const state::ListField& list, std::size_t column) {
    std::vector<std::string> out;
    // at() throws when a row has too few columns, so a wrong index fails the test instead of
    // reading past the row.
    for (const state::ListRow& row : list.Rows()) out.push_back(row.columns.at(column));
    return out;
}

}  // namespace kestrin::posting::testing
