#include "app/app.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "app/authorization.h"
#include "app/help_pages.h"
#include "app/query_dates.h"
#include "app/version_check.h"
#include "jinbao/authorize.h"
#include "jinbao/positions.h"
#include "jinbao/router_call.h"
#include "jinbao/token_refresh.h"
#include "net/engine_config.h"
#include "net/page_request_ex.h"
#include "platform/affinity.h"
#include "platform/data_dir.h"

namespace kestrin::app {

namespace {

platform::Config LoadConfig(const std::filesystem::path& dataDir,
                            const std::optional<std::filesystem::path>& configFile,
                            const platform::SecretSeal& seal) {
    platform::Config config = platform::Config::Load(platform::ConfigFile(dataDir, configFile), seal);
    for (const std::string& warning : config.Warnings()) std::cerr << "kestrin: config: " << warning << '\n';
    return config;
}

}  // namespace

App::App(const AppOptions& options, const Clock& clock, state::UserInterface& ui, JinbaoHooks hooks)
    : clock_(clock),
      ui_(ui),
      dataDir_(platform::ResolveDataDir(options.dataDir)),
      seal_(options.keyFile.value_or(platform::SecretSeal::DefaultKeyFile())),
      config_(LoadConfig(dataDir_, options.configFile, seal_)),
      engine_(std::make_unique<net::HttpEngine>(net::EngineOptionsFromConfig(config_, dataDir_, &seal_))),
      refreshHook_(hooks.refreshPromotionPositions),
      settings_(SettingsFiles::In(dataDir_), state_, tokens_, seal_, ui_, WithRefresh(std::move(hooks), *this)),
      log_(state_, clock_),
      botConfig_(dataDir_ / "wxconfig.pz"),
      wxClient_(std::make_unique<wechat::WebWxClient>(*engine_, wechat::WebWxEndpoints::FromConfig(config_), seal_,
                                                      dataDir_, clock_)),
      chatFeatures_({*engine_, config_, clock_, tokens_, state_, ui_, [this] { return PidPrefix(); }, dataDir_,
                     [this](const std::string& problem) { log_.Line("——" + problem); }}),
      chatBot_(std::make_unique<bot::ChatBot>(state_, purchaseWords_, ChatBotInputs(), chatFeatures_.Features(),
                                              *wxClient_, *engine_)),
      startSession_(options.startSession),
      posting_(std::make_unique<posting::WindowPosting>(posting::WindowPosting::Parts{
              state_, ui_, emojiWords_, [this] { return PidPrefix(); }, *engine_, *wxClient_,
              jinbao::OpenPlatformSettings::From(config_), tokens_, clock_, config_.Get("JinbaoWebHost")})),
      collection_(state_, *engine_, {config_.Get("JinbaoWebHost"), config_.Get("GoodsPageUrl")}),
      postingList_(state_),
      groupLists_(state_, ui_, SettingsFiles::In(dataDir_).tgIni),
      statistics_(state_, ui_, *engine_, {config_.Get("JinbaoWebHost"), jinbao::OpenPlatformSettings::From(config_)},
                  clock_, [this] { return tokens_.AccessToken(); }),
      restrictToFirstProcessor_(options.restrictToFirstProcessor),
      tokenRefresher_(*engine_, jinbao::OAuthSettings::From(config_), SettingsFiles::In(dataDir_).acIni, seal_,
                      tokens_, clock_, [this](const std::string& line) { log_.Line(line); }),
      driver_(std::make_unique<bot::SessionDriver>(*wxClient_, state_, log_, ui_, botConfig_, dataDir_ / "tg.ini",
                                                   options.sessionTiming)) {
    if (!engine_->SetupError().empty()) std::cerr << "kestrin: " << engine_->SetupError() << '\n';
    driver_->Hooks().onMessage = [this](const wechat::WxMessage& message) { chatBot_->OnMessage(message); };
    driver_->Hooks().onSessionLost = [this] { chatBot_->OnSessionLost(); };
    driver_->SetRelogin({config_.Get("WeChatRelogin") == "1"});
    // The server asked the account to send more slowly: say so where the user looks.
    wxClient_->Pacer().SetSlowdownObserver([this](const wechat::PacerSlowdown& slowdown) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(slowdown.until - clock_.Now()).count();
        const std::string text = "——发送过于频繁，暂停发送" + std::to_string(std::max<long long>(seconds, 1)) + "秒";
        log_.Line(text);
        log_.Status(text);
    });
    driver_->Hooks().refreshPositions = [this](std::stop_token stop) {
        if (refreshHook_) refreshHook_();
        else RefreshPromotionPositions(stop);
    };
    authorization_ = std::make_unique<Authorization>(Authorization::Parts{
            *engine_, config_, seal_, tokens_, state_, ui_, clock_, settings_.Files().acIni,
            settings_.Hooks().refreshPromotionPositions});
    RegisterActions();
}

App::~App() = default;

JinbaoHooks App::WithRefresh(JinbaoHooks hooks, App& app) {
    if (!hooks.refreshPromotionPositions) hooks.refreshPromotionPositions = [&app] { app.StartPositionRefresh(); };
    return hooks;
}

bot::DispatcherInputs App::ChatBotInputs() {
    return {[this] {
                botConfig_.LoadBotConfig();
                return botConfig_.Current();
            },
            [this] { return PidPrefix(); }};
}

std::string App::PidPrefix() const {
    std::lock_guard lock(pidPrefixMutex_);
    return pidPrefix_;
}

jinbao::RouterClient App::Router(std::stop_token stop) {
    return jinbao::RouterClient(jinbao::WatchTokenExpiry(jinbao::EngineRouterSend(*engine_, std::move(stop)),
                                                         [this] { tokenRefresher_.TokenExpired(); }),
                                jinbao::OpenPlatformSettings::From(config_), clock_);
}

bool App::StartPositionRefresh() {
    return positionsWorker_.TryRun([this](std::stop_token stop) { RefreshPromotionPositions(stop); });
}

void App::RefreshPromotionPositions(std::stop_token stop) {
    // The start-up refresh, the button's and the session driver's may overlap.
    std::unique_lock refreshing(refreshMutex_);
    jinbao::RouterClient router = Router(stop);
    jinbao::PositionRefresh refresh = jinbao::RefreshPromotionPositions(router, tokens_.AccessToken());
    // A run cut short by the end of the program changes nothing.
    if (stop.stop_requested()) return;
    std::vector<state::ComboItem> items;
    items.reserve(refresh.positions.size());
    for (const jinbao::PromotionPosition& position : refresh.positions)
        items.push_back({position.name, position.number});
    state_.pidCombo.SetItems(items);
    state_.groupPidCombo.SetItems(std::move(items));
    state_.pidCombo.Select(0);
    state_.groupPidCombo.Select(0);
    if (!refresh.pidPrefix.empty()) {
        std::lock_guard lock(pidPrefixMutex_);
        pidPrefix_ = refresh.pidPrefix;
    }
    for (const std::string& problem : overrides_.ApplyPositions(state_)) std::cerr << "kestrin: " << problem << '\n';
    refreshing.unlock();
    if (!refresh.message.empty()) ui_.ShowMessage(refresh.message);
}

bool App::Start() {
    // The built-in Turing key is a setting; a saved key replaces it below.
    state_.turingKeyEdit.SetText(config_.Get("TuringApiKey"));
    std::string notice = config_.Get("NoticePageUrl");
    if (!notice.empty()) state_.noticeBrowser.Navigate(notice);

    // Nothing reaches WeChat before the version check has let the run go on.
    if (!CheckVersion()) return false;
    if (restrictToFirstProcessor_) {
        std::string error;
        if (!platform::RestrictToFirstProcessor(&error)) std::cerr << "kestrin: " << error << '\n';
    }
    StartSession();

    emojiWords_.Replace(state::SplitWords(state_.randomEmojiEdit.Text()));
    QueryDates dates = DefaultQueryDates(clock_);
    state_.queryStartDateEdit.SetText(dates.start);
    state_.queryEndDateEdit.SetText(dates.end);
    settings_.Load();
    purchaseWords_.Replace(state::SplitWords(state_.buyKeywordsEdit.Text()));
    overrides_.ApplyControls(state_, purchaseWords_, emojiWords_);
    return true;
}

bool App::CheckVersion() {
    VersionCheckResult version = FetchVersion(*engine_, config_.Get("VersionCheckUrl"));
    switch (version.verdict) {
    case VersionVerdict::Newer: {
        ui_.ShowMessage("发现新版本，请下载最新版本");
        // Only a web address is handed to the system's opener.
        std::string download = config_.Get("DownloadPageUrl");
        if (download.starts_with("http://") || download.starts_with("https://")) ui_.OpenUrl(download);
        return false;
    }
    case VersionVerdict::Same: {
        std::string promo = config_.Get("PromoPageUrl");
        if (!promo.empty()) state_.promoBrowser.Navigate(promo);
        return true;
    }
    case VersionVerdict::Older:
        return true;
    }
    return true;
}

void App::StartSession() {
    if (startSession_) driver_->Start();
}

void App::RequestStop() {
    driver_->RequestStop();
    positionsWorker_.RequestStop();
    linkCheckWorker_.RequestStop();
    tokenRefresher_.RequestStop();
}

void App::WaitForBackgroundWork() const {
    positionsWorker_.Wait();
    linkCheckWorker_.Wait();
    tokenRefresher_.Wait();
}

bool App::StartLinkCheck() {
    std::string url = state_.linkCheckUrlEdit.Text();
    return linkCheckWorker_.TryRun([this, url](std::stop_token stop) {
        net::LinkCheckResult result = net::CheckPromotionLink(*engine_, url, stop);
        if (!stop.stop_requested()) state_.linkCheckPidEdit.SetText(result.pid);
    });
}

std::string App::AuthorizePageAddress(const std::string& redirectUri) const {
    return jinbao::AuthorizePageAddress(config_.Get("OAuthAuthorizeUrl"), config_.Get("OpenApiClientId"), redirectUri);
}

void App::AuthWindowOpened() {
    for (state::TextField* field : {&state_.authCodeEdit, &state_.loginMobileEdit, &state_.loginPasswordEdit,
                                    &state_.passwordLoginStatusLabel})
        field->SetText(field->DefaultText());
    state_.authBrowser.SetCurrentUrl({});
    state_.authBrowser.Navigate(AuthorizePageAddress(config_.Get("InWindowRedirectUri")));
    state_.authPollTimer.SetPeriodMs(1000);
}

void App::AuthWindowClosed() { state_.authPollTimer.SetPeriodMs(0); }

void App::ApplyEmoji() { emojiWords_.Replace(state::SplitWords(state_.randomEmojiEdit.Text())); }

void App::EnableRebateClicked() {
    bool on = state_.enableRebateCheck.Checked();
    state_.rebateRatioEdit.SetEnabled(on);
    state_.maxRebateEdit.SetEnabled(on);
    if (!on) ui_.ShowMessage("取消后请把右边模板的红包指令删除");
}

void App::CheckAllGroups(bool checked) { state_.wechatGroupList.SetAllChecked(checked); }

void App::OpenConfiguredUrl(const char* name) {
    std::string url = config_.Get(name);
    if (!url.empty()) ui_.OpenUrl(url);
}

void App::OpenHelpPage(const char* setting, const char* shippedPage) {
    std::string url = config_.Get(setting);
    if (url.empty()) url = ShippedHelpPage(shippedPage);
    if (!url.empty()) ui_.OpenUrl(url);
}

void App::RegisterActions() {
    actions_.Set("startPostingButton", [this] { posting_->Scheduler().Start(); });
    actions_.Set("stopPostingButton", [this] { posting_->Scheduler().Stop(); });
    actions_.Set("broadcastStartButton", [this] { posting_->BroadcastRun().Start(); });
    actions_.Set("saveRebatePageButton", [this] { settings_.SaveRebatePage(); });
    actions_.Set("saveGuidePageButton", [this] { settings_.SaveGuidePage(purchaseWords_); });
    actions_.Set("saveFiltersButton", [this] { settings_.SaveFilters(); });
    actions_.Set("applyEmojiButton", [this] { ApplyEmoji(); });
    actions_.Set("enableRebateCheck", [this] { EnableRebateClicked(); });
    actions_.Set("checkAllMenuItem", [this] { CheckAllGroups(true); });
    actions_.Set("uncheckAllMenuItem", [this] { CheckAllGroups(false); });
    actions_.Set("authorizeButton", [this] { ui_.OpenAuthWindow(); });
    actions_.Set("refreshPidsButton", [this] { StartPositionRefresh(); });
    actions_.Set("linkCheckButton", [this] { StartLinkCheck(); });
    actions_.Set("refreshTokenTimer", [this] { tokenRefresher_.Tick(); });
    actions_.Set("turingSignupButton", [this] { OpenConfiguredUrl("TuringSignupUrl"); });
    actions_.Set("helpLink", [this] { OpenHelpPage("HelpPageUrl", "index.html"); });
    actions_.Set("pidHelpLink", [this] { OpenHelpPage("PidHelpPageUrl", "authorization.html"); });
    actions_.Set("authPollTimer", [this] { authorization_->PollTick(); });
    actions_.Set("authByCodeButton", [this] { authorization_->ExchangeTypedCode(); });
    actions_.Set("manualCodeLabel", [this] { authorization_->ManualCode(); });
    actions_.Set("passwordLoginButton", [this] { authorization_->PasswordLogin(); });
    collection_.RegisterActions(actions_);
    postingList_.RegisterActions(actions_);
    groupLists_.RegisterActions(actions_);
    statistics_.RegisterActions(actions_);
    actions_.Set("openAuthPageLink",
                 [this] { ui_.OpenUrl(AuthorizePageAddress(config_.Get("InWindowRedirectUri"))); });
}

}  // namespace kestrin::app
