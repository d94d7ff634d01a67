#include "app/app.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/authorization.h"
#include "app/help_pages.h"
#include "app/query_dates.h"
#include "app/version_check.h"
#include "jinbao/authorize.h"
#include "jinbao/registration.h"
#include "jinbao/router_call.h"
#include "jinbao/token_refresh.h"
#include "net/engine_config.h"
#include "platform/affinity.h"
#include "platform/data_dir.h"

namespace kestrin::app {

namespace {

platform::Config LoadConfig(const std::filesystem::path& dataDir,
                            const std::optional<std::filesystem::path>& configFile,
                            const platform::SecretSeal& seal) {
    platform::Config config = platform::Config::Load(platform::ConfigFile(dataDir, configFile), seal);
    for (const std::string& warning : config.Warnings()) std::fprintf(stderr, "kestrin: config: %s\n", warning.c_str());
    return config;
}

}  // namespace

jinbao::RouterClient RenewingRouters::Router(std::stop_token stop) const {
    // A token that ended while the program was closed, or is about to, is
    // renewed before anything uses it; an expired-token reply renews it
    // through the session's renewal and the call is asked again.
    renewal_.RenewIfDue(stop);
    return jinbao::RouterClient(engine_, settings_, clock_, std::move(stop));
}

App::App(const AppOptions& options, const Clock& clock, state::UserInterface& ui)
    : clock_(clock),
      ui_(ui),
      dataDir_(platform::ResolveDataDir(options.dataDir)),
      seal_(options.keyFile.value_or(platform::SecretSeal::DefaultKeyFile())),
      config_(LoadConfig(dataDir_, options.configFile, seal_)),
      engine_(std::make_unique<net::HttpEngine>(net::EngineOptionsFromConfig(config_, dataDir_, &seal_))),
      openPlatform_(jinbao::OpenPlatformSettings::From(config_)),
      log_(state_, clock_),
      botConfig_(dataDir_ / "wxconfig.pz"),
      wxClient_(std::make_unique<wechat::WebWxClient>(*engine_, wechat::WebWxEndpoints::FromConfig(config_), seal_,
                                                      dataDir_, clock_)),
      pacerStatus_(wxClient_->Pacer(), log_, state_, clock_),
      tokenRefresher_(*engine_, jinbao::OAuthSettings::From(config_), SettingsFiles::In(dataDir_).acIni, seal_,
                      tokens_, clock_, [this](const std::string& line) { log_.Line(line); }),
      routers_(*engine_, openPlatform_, clock_, tokenRefresher_),
      positions_(routers_, tokens_, state_, ui_, overrides_, ProblemLog()),
      positionList_(options.positionList ? *options.positionList : positions_),
      settings_(SettingsFiles::In(dataDir_), state_, tokens_, seal_, ui_, positionList_, ProblemLog()),
      chatFeatures_({*engine_, config_, openPlatform_, clock_, tokens_, state_, ui_, [this] { return PidPrefix(); }, dataDir_, ProblemLog()}),
      chatBot_(std::make_unique<bot::ChatBot>(state_, purchaseWords_, ChatBotInputs(), chatFeatures_.Features(),
                                              bot::ChatTransport{*wxClient_, wxClient_.get(), wxClient_.get()},
                                              *engine_, ProblemLog())),
      startSession_(options.startSession),
      restrictToFirstProcessor_(options.restrictToFirstProcessor),
      posting_(std::make_unique<posting::WindowPosting>(posting::WindowPosting::Parts{
              state_, ui_, emojiWords_, [this] { return PidPrefix(); }, *engine_, *wxClient_,
              openPlatform_, tokens_, clock_, config_.Get("JinbaoWebHost"),
              options.postingObserver, options.postSender, options.postDownloader,
              ProblemLog()})),
      jinbaoSite_(*engine_, config_.Get("JinbaoWebHost")),
      collection_(state_, *engine_, jinbaoSite_, {config_.Get("GoodsPageUrl")}),
      postingList_(state_),
      groupLists_(state_, ui_, SettingsFiles::In(dataDir_).tgIni),
      statistics_(state_, ui_, *engine_,
                  {config_.Get("JinbaoWebHost"), openPlatform_, [this](const std::string& line) { log_.Line(line); }},
                  clock_, [this] { return tokens_.AccessToken(); }),
      linkCheck_(state_, *engine_),
      authorization_(std::make_unique<Authorization>(Authorization::Parts{
              *engine_, config_, seal_, tokens_, state_, ui_, clock_, SettingsFiles::In(dataDir_).acIni,
              [this] { positionList_.StartRefresh(); },
              [this] {
                  openPlatform_.session->ForgetRegistrations();
                  tokenRefresher_.StartSchedule();
                  tokenRefresher_.Authorized();
              },
              ProblemLog()})),
      driver_(std::make_unique<bot::SessionDriver>(*wxClient_, *chatBot_, &positionList_, state_, log_, ui_,
                                                   botConfig_, dataDir_ / "tg.ini", options.sessionTiming)) {
    if (!engine_->SetupError().empty()) std::fprintf(stderr, "kestrin: %s\n", engine_->SetupError().c_str());
    driver_->SetRelogin({config_.Get("WeChatRelogin") == "1"});
    driver_->SetKickLimits(bot::KickLimits::FromConfig(config_));
    WireTokenRenewal();
    RegisterActions();
}

App::~App() = default;

void App::WireTokenRenewal() {
    // Every router call that finds the token expired renews it once and asks again.
    openPlatform_.session->SetRenewal(
        [this](const std::string& expired, std::stop_token stop) {
            return tokenRefresher_.RenewAfterExpiry(expired, std::move(stop));
        },
        [this] { return tokens_.AccessToken(); });
    openPlatform_.session->SetUnregisteredNotice([this](const std::string& pid, const std::string& link) {
        log_.Line("——" + jinbao::NotRegisteredMessage(pid, link));
        // The box shows the link itself, to click or to scan with the phone.
        ui_.ShowLinkMessage(jinbao::NotRegisteredMessage(pid, {}), link);
    });
    tokenRefresher_.SetOnRenewed([this] {
        openPlatform_.session->ForgetRegistrations();
        positionList_.StartRefresh();
    });
}

bot::DispatcherInputs App::ChatBotInputs() {
    return {[this] {
                botConfig_.LoadBotConfig();
                return botConfig_.Current();
            },
            [this] { return PidPrefix(); }};
}

bool App::Start() { return Start(FetchPublishedVersion()); }

bool App::NeedsVersionRequest() const { return !config_.Get("VersionCheckUrl").empty(); }

VersionCheckResult App::FetchPublishedVersion(std::stop_token stop) const {
    return FetchVersion(*engine_, config_.Get("VersionCheckUrl"), std::move(stop));
}

bool App::Start(const VersionCheckResult& version) {
    // The built-in Turing key is a setting; a saved key replaces it below.
    state_.turingKeyEdit.SetText(config_.Get("TuringApiKey"));
    std::string notice = config_.Get("NoticePageUrl");
    if (!notice.empty()) state_.noticeBrowser.Navigate(notice);

    // Nothing reaches WeChat before the version check has let the run go on.
    if (!VersionCheck(config_, state_, ui_).LetsTheRunGoOn(version)) return false;
    if (restrictToFirstProcessor_) {
        std::string error;
        if (!platform::RestrictToFirstProcessor(&error)) log_.Line("——" + error);
    }
    if (startSession_) driver_->Start();

    emojiWords_.Replace(state::SplitWords(state_.randomEmojiEdit.Text()));
    QueryDates dates = DefaultQueryDates(clock_);
    state_.queryStartDateEdit.SetText(dates.start);
    state_.queryEndDateEdit.SetText(dates.end);
    settings_.Load();
    purchaseWords_.Replace(state::SplitWords(state_.buyKeywordsEdit.Text()));
    overrides_.ApplyControls(state_, purchaseWords_, emojiWords_);
    // Window or not, the token is kept alive for as long as the run lasts.
    tokenRefresher_.StartSchedule();
    return true;
}

void App::RequestStop() {
    driver_->RequestStop();
    positions_.RequestStop();
    linkCheck_.RequestStop();
    tokenRefresher_.RequestStop();
}

void App::WaitForBackgroundWork() const {
    positions_.Wait();
    linkCheck_.Wait();
    tokenRefresher_.Wait();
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
    // A control left without its action would otherwise do nothing, silently.
    actions_.SetMissingReport([this](const std::string& name) { log_.Line("——控件" + name + "没有对应的操作"); });
    actions_.Set("startPostingButton", [this] { posting_->Scheduler().Start(); });
    actions_.Set("stopPostingButton", [this] { posting_->Scheduler().Stop(); });
    actions_.Set("broadcastStartButton", [this] { posting_->BroadcastRun().Start(); });
    actions_.Set("saveRebatePageButton", [this] { settings_.SaveRebatePage(); });
    actions_.Set("saveGuidePageButton", [this] { settings_.SaveGuidePage(purchaseWords_); });
    actions_.Set("saveFiltersButton", [this] { settings_.SaveFilters(); });
    actions_.Set("applyEmojiButton", [this] { ApplyEmoji(); });
    actions_.Set("enableRebateCheck", [this] { EnableRebateClicked(); });
    actions_.Set("checkAllMenuItem", [this] { state_.wechatGroupList.SetAllChecked(true); });
    actions_.Set("uncheckAllMenuItem", [this] { state_.wechatGroupList.SetAllChecked(false); });
    actions_.Set("authorizeButton", [this] { ui_.OpenAuthWindow(); });
    actions_.Set("refreshPidsButton", [this] { positionList_.StartRefresh(); });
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
    linkCheck_.RegisterActions(actions_);
    actions_.Set("openAuthPageLink",
                 [this] { ui_.OpenUrl(AuthorizePageAddress(config_.Get("InWindowRedirectUri"))); });
}

}  // namespace kestrin::app
