#include "app/app.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/authorization.h"
#include "app/query_dates.h"
#include "app/version_check.h"
#include "jinbao/registration.h"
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

App::App(const AppOptions& options, const Clock& clock, state::UserInterface& ui)
    : clock_(clock),
      ui_(ui),
      dataDir_(platform::ResolveDataDir(options.dataDir)),
      seal_(options.keyFile.value_or(platform::SecretSeal::DefaultKeyFile())),
      config_(LoadConfig(dataDir_, options.configFile, seal_)),
      engine_(std::make_unique<net::HttpEngine>(net::EngineOptionsFromConfig(config_, dataDir_, &seal_))),
      log_(state_, clock_),
      botConfig_(dataDir_ / "wxconfig.pz"),
      wxClient_(std::make_unique<wechat::WebWxClient>(*engine_, wechat::WebWxEndpoints::FromConfig(config_), seal_,
                                                      dataDir_, clock_)),
      pacerStatus_(wxClient_->Pacer(), log_, state_, clock_),
      routers_({*engine_, config_, SettingsFiles::In(dataDir_).acIni, seal_, tokens_, clock_,
                [this](const std::string& line) { log_.Line(line); }}),
      positions_(routers_, state_, ui_, overrides_, ProblemLog()),
      settings_(SettingsFiles::In(dataDir_), state_, purchaseWords_, tokens_, seal_, ui_, positions_, ProblemLog()),
      controls_(state_, ui_, config_, emojiWords_),
      chatFeatures_({*engine_, config_, routers_, state_, ui_, [this] { return PidPrefix(); }, dataDir_, ProblemLog()}),
      chatBot_(std::make_unique<bot::ChatBot>(state_, purchaseWords_, ChatBotInputs(), chatFeatures_.Features(),
                                              bot::ChatTransport{*wxClient_, wxClient_.get(), wxClient_.get()},
                                              *engine_, ProblemLog())),
      startSession_(options.startSession),
      ownerChannel_(options.startSession || options.ownerChannel),
      restrictToFirstProcessor_(options.restrictToFirstProcessor),
      ownerEvents_(options.postingObserver),
      postLinks_(*engine_, routers_, config_.Get("JinbaoWebHost"), PictureSourceOf(config_.Get("JinbaoSource"))),
      posting_(std::make_unique<posting::WindowPosting>(posting::WindowPosting::Parts{
              state_, ui_, emojiWords_, [this] { return PidPrefix(); }, *engine_, *wxClient_, postLinks_,
              &ownerEvents_, options.postSender, options.postDownloader, ProblemLog()})),
      jinbaoSite_(jinbao::MakeJinbaoSite(jinbao::JinbaoSourceOf(config_), *engine_, routers_,
                                         config_.Get("JinbaoWebHost"))),
      collection_(state_, *engine_, *jinbaoSite_, {config_.Get("GoodsPageUrl")}),
      postingList_(state_),
      groupLists_(state_, ui_, SettingsFiles::In(dataDir_).tgIni),
      statistics_(state_, ui_, *jinbaoSite_, routers_,
                  {[this](const std::string& line) { log_.Line(line); }}),
      linkCheck_(state_, *engine_),
      authorization_(std::make_unique<Authorization>(Authorization::Parts{
              *engine_, config_, seal_, tokens_, state_, ui_, clock_, SettingsFiles::In(dataDir_).acIni,
              [this] { positions_.StartRefresh(); }, [this] { routers_.Authorized(); }, ProblemLog()})),
      driver_(std::make_unique<bot::SessionDriver>(*wxClient_, *chatBot_, &positions_, state_, log_, ui_,
                                                   botConfig_, dataDir_ / "tg.ini", options.sessionTiming)),
      ownerLink_(std::make_unique<OwnerLink>(*this, seal_, ownerEvents_)),
      ownerBinding_(std::make_unique<WindowOwnerBinding>(
              WindowOwnerBinding::Parts{state_, ui_, config_, *engine_, *ownerLink_,
                                        [this](const std::string& line) { log_.Line(line); }})) {
    if (!engine_->SetupError().empty()) std::fprintf(stderr, "kestrin: %s\n", engine_->SetupError().c_str());
    driver_->SetRelogin({config_.Get("WeChatRelogin") == "1"});
    driver_->SetEvents(&ownerEvents_);
    routers_.Renewal().SetOnTrouble([this](const std::string& line) { ownerEvents_.TokenTrouble(line); });
    driver_->SetKickLimits(bot::KickLimits::FromConfig(config_));
    WireFeatures();
}

App::~App() {
    // The renewal's thread tells the owner's events and the positions, which
    // go before the routers that own it: it ends first.
    routers_.Renewal().Stop();
}

void App::WireFeatures() {
    routers_.SetUnregisteredNotice([this](const std::string& pid, const std::string& link) {
        log_.Line("——" + jinbao::NotRegisteredMessage(pid, link));
        // The box shows the link itself, to click or to scan with the phone.
        ui_.ShowLinkMessage(jinbao::NotRegisteredMessage(pid, {}), link);
    });
    // After a renewal the positions are listed again, in a run that shows
    // them (one that started); a lone router command lists none of its own.
    routers_.SetOnRenewed([this] {
        if (started_) positions_.StartRefresh();
    });

    // A control left without its action would otherwise do nothing, silently.
    actions_.SetMissingReport([this](const std::string& name) { log_.Line("——控件" + name + "没有对应的操作"); });
    posting_->RegisterActions(actions_);
    settings_.RegisterActions(actions_);
    authorization_->RegisterActions(actions_);
    controls_.RegisterActions(actions_);
    routers_.RegisterActions(actions_);
    positions_.RegisterActions(actions_);
    collection_.RegisterActions(actions_);
    postingList_.RegisterActions(actions_);
    groupLists_.RegisterActions(actions_);
    statistics_.RegisterActions(actions_);
    linkCheck_.RegisterActions(actions_);
    ownerBinding_->RegisterActions(actions_);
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
    started_ = true;
    if (restrictToFirstProcessor_) {
        std::string error;
        if (!platform::RestrictToFirstProcessor(&error)) log_.Line("——" + error);
    }
    // The owner's channel before the session, so it hears of the first QR code.
    if (ownerChannel_) {
        const Outcome owner = ownerLink_->Start();
        if (!owner && !owner.errorText.empty()) log_.Line("——主人通道未开启：" + owner.errorText);
    }
    if (startSession_) driver_->Start();

    controls_.ApplyEmoji();
    QueryDates dates = DefaultQueryDates(clock_);
    state_.queryStartDateEdit.SetText(dates.start);
    state_.queryEndDateEdit.SetText(dates.end);
    settings_.Load();
    overrides_.ApplyControls(state_, purchaseWords_, emojiWords_);
    // Window or not, the token is kept alive for as long as the run lasts.
    routers_.Renewal().StartSchedule();
    return true;
}

void App::RequestStop() {
    driver_->RequestStop();
    positions_.RequestStop();
    linkCheck_.RequestStop();
    routers_.Renewal().RequestStop();
    ownerBinding_->RequestStop();
}

void App::WaitForBackgroundWork() {
    positions_.Wait();
    linkCheck_.Wait();
    routers_.Renewal().Wait();
    collection_.WaitIdle();
    statistics_.WaitIdle();
}

}  // namespace kestrin::app
