#include "app/settings.h"

#include <string>
#include <utility>
#include <vector>

#include "bot/promotion_positions.h"
#include "platform/profile_file.h"
#include "platform/secret_seal.h"
#include "state/action_table.h"
#include "state/user_interface.h"
#include "state/window_state.h"
#include "state/word_list.h"

namespace kestrin::app {

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

std::string CheckText(const state::CheckField& check) { return check.Checked() ? "1" : "0"; }

}  // namespace

Settings::Settings(SettingsFiles files, state::WindowState& window, state::WordList& purchaseWords,
                   state::TokenStore& tokens, platform::SecretSeal& seal, state::UserInterface& ui,
                   bot::PositionList& positions, std::function<void(const std::string&)> problems)
    : files_(std::move(files)),
      window_(window),
      purchaseWords_(purchaseWords),
      tokens_(tokens),
      seal_(seal),
      ui_(ui),
      positions_(positions),
      problems_(std::move(problems)) {}

void Settings::RegisterActions(state::ActionTable& actions) {
    actions.Set("saveRebatePageButton", [this] { SaveRebatePage(); });
    actions.Set("saveGuidePageButton", [this] { SaveGuidePage(); });
    actions.Set("saveFiltersButton", [this] { SaveFilters(); });
}

void Settings::Load() {
    state::WindowState& w = window_;
    platform::ProfileFile pz(files_.pzIni);
    if (pz.Exists()) {
        auto read = [&](const char* section, const char* key) { return pz.ReadString(section, key); };
        auto multi = [&](const char* section, const char* key) { return DecodeMultiLine(read(section, key)); };

        if (!read("fl", "1").empty()) {
            w.postCouponTemplateEdit.SetText(multi("fl", "1"));
            w.postNoCouponTemplateEdit.SetText(multi("fl", "2"));
            w.guideCouponTemplateEdit.SetText(multi("fl", "3"));
            w.guideNoCouponTemplateEdit.SetText(multi("fl", "4"));
            w.guideNothingTemplateEdit.SetText(multi("fl", "5"));
            w.agentQueryStartDateEdit.SetText(read("fl", "6"));
            w.agentPercentEdit.SetText(read("fl", "7"));
            w.validOrderStatusesEdit.SetText(read("fl", "8"));
        }

        if (!read("dg", "1").empty()) {
            w.buyKeywordsEdit.SetText(multi("dg", "1"));
            w.menuTextEdit.SetText(multi("dg", "2"));
            w.rebateSuccessTemplateEdit.SetText(multi("dg", "5"));
            platform::SecretSeal::Opened key = seal_.Open(read("dg", "3"));
            if (key.failed && problems_) problems_("pz.ini Turing key: " + key.warning);
            w.turingKeyEdit.SetText(key.text);
            w.guideFooterTemplateEdit.SetText(multi("dg", "10"));
            if (read("dg", "6") == "1") w.friendGuideCheck.SetChecked(true);
            if (read("dg", "7") == "1") w.guideCmsLinkCheck.SetChecked(true);
            if (read("dg", "8") == "0") w.guideWithImageCheck.SetChecked(false);
            if (read("dg", "9") == "0") w.wechatLinkCheck.SetChecked(false);
        }

        if (!read("sx", "1").empty()) {
            w.minPromotionRateEdit.SetText(read("sx", "4"));
            w.minPriceAfterCouponEdit.SetText(read("sx", "5"));
            w.minSoldQuantityEdit.SetText(read("sx", "6"));
            w.minCouponRemainEdit.SetText(read("sx", "8"));
            // The load only ever checks these boxes.
            if (read("sx", "1") == "1") w.filterPromotionRateCheck.SetChecked(true);
            if (read("sx", "2") == "1") w.filterPriceCheck.SetChecked(true);
            if (read("sx", "3") == "1") w.filterSoldQuantityCheck.SetChecked(true);
            if (read("sx", "7") == "1") w.filterCouponRemainCheck.SetChecked(true);
        }
    }

    purchaseWords_.Replace(state::SplitWords(w.buyKeywordsEdit.Text()));

    if (!std::filesystem::exists(files_.acIni)) return;
    std::string warning;
    state::Tokens tokens = ReadAcIni(files_.acIni, seal_, &warning);
    if (!warning.empty() && problems_) problems_("ac.ini: " + warning);
    tokens_.Set(tokens);
    if (!tokens.accessToken.empty()) {
        w.authStatusLabel.SetText("已授权");
        positions_.StartRefresh();
    }
    if (!tokens.refreshToken.empty()) w.refreshTokenTimer.SetPeriodMs(kRefreshTokenPeriodMs);
}

void Settings::SaveRebatePage() {
    const state::WindowState& w = window_;
    Values values = {
        {"1", EncodeMultiLine(w.postCouponTemplateEdit.Text())},
        {"2", EncodeMultiLine(w.postNoCouponTemplateEdit.Text())},
        {"3", EncodeMultiLine(w.guideCouponTemplateEdit.Text())},
        {"4", EncodeMultiLine(w.guideNoCouponTemplateEdit.Text())},
        {"5", EncodeMultiLine(w.guideNothingTemplateEdit.Text())},
        {"6", w.agentQueryStartDateEdit.Text()},
        {"7", w.agentPercentEdit.Text()},
        {"8", w.validOrderStatusesEdit.Text()},
    };
    if (!platform::ProfileFile(files_.pzIni).WriteStrings("fl", values)) {
        ui_.ShowMessage("设置未能保存：" + files_.pzIni.string());
        return;
    }
    window_.statusBar.SetText(kOperationDoneText);
}

void Settings::SaveGuidePage() {
    state::WindowState& w = window_;
    purchaseWords_.Replace(state::SplitWords(w.buyKeywordsEdit.Text()));

    Values values = {
        {"1", EncodeMultiLine(w.buyKeywordsEdit.Text())},
        {"2", EncodeMultiLine(w.menuTextEdit.Text())},
    };
    // The key is never written in the clear: when it cannot be sealed the
    // stored value stays as it was.
    std::string key = w.turingKeyEdit.Text();
    std::string sealedKey = key.empty() ? std::string() : seal_.Seal(key);
    bool keySealed = key.empty() || !sealedKey.empty();
    if (keySealed) values.emplace_back("3", sealedKey);
    values.insert(values.end(), {
                                    {"5", EncodeMultiLine(w.rebateSuccessTemplateEdit.Text())},
                                    {"10", EncodeMultiLine(w.guideFooterTemplateEdit.Text())},
                                    {"6", CheckText(w.friendGuideCheck)},
                                    {"7", CheckText(w.guideCmsLinkCheck)},
                                    {"8", CheckText(w.guideWithImageCheck)},
                                    {"9", CheckText(w.wechatLinkCheck)},
                                });
    if (!platform::ProfileFile(files_.pzIni).WriteStrings("dg", values)) {
        ui_.ShowMessage("设置未能保存：" + files_.pzIni.string());
        return;
    }
    if (!keySealed) ui_.ShowMessage("图灵key未能加密保存：" + seal_.LastProblem());
    w.statusBar.SetText(kOperationDoneText);
}

void Settings::SaveFilters() {
    const state::WindowState& w = window_;
    Values values = {
        {"1", CheckText(w.filterPromotionRateCheck)}, {"2", CheckText(w.filterPriceCheck)},
        {"3", CheckText(w.filterSoldQuantityCheck)},  {"7", CheckText(w.filterCouponRemainCheck)},
        {"4", w.minPromotionRateEdit.Text()},         {"5", w.minPriceAfterCouponEdit.Text()},
        {"6", w.minSoldQuantityEdit.Text()},          {"8", w.minCouponRemainEdit.Text()},
    };
    if (!platform::ProfileFile(files_.pzIni).WriteStrings("sx", values))
        ui_.ShowMessage("设置未能保存：" + files_.pzIni.string());
}

}  // namespace kestrin::app
