#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/actions.h"
#include "app/chat_features.h"
#include "app/control_overrides.h"
#include "app/owner_link.h"
#include "app/settings.h"
#include "app/token_refresher.h"
#include "app/version_check.h"
#include "bot/bot_config.h"
#include "bot/chat_bot.h"
#include "bot/promotion_positions.h"
#include "bot/session_driver.h"
#include "data/clock.h"
#include "jinbao/router_call.h"
#include "net/http_engine.h"
#include "platform/config.h"
#include "platform/secret_seal.h"
#include "posting/collection.h"
#include "posting/group_lists.h"
#include "posting/link_check.h"
#include "posting/pacer_status.h"
#include "posting/posting_list.h"
#include "posting/statistics.h"
#include "posting/window_posting.h"
#include "state/log_line.h"
#include "state/tokens.h"
#include "state/user_interface.h"
#include "state/window_state.h"
#include "state/word_list.h"
#include "wechat/web_wx_client.h"

namespace kestrin::app {

class Authorization;

struct AppOptions {
    std::optional<std::filesystem::path> dataDir;     // --data-dir
    std::optional<std::filesystem::path> configFile;  // --config
    std::optional<std::filesystem::path> keyFile;     // else SecretSeal::DefaultKeyFile()
    // Start() starts the WeChat session driver; commands that only send on
    // the stored session, and tests of other features, turn it off.
    bool startSession = true;
    bot::SessionTiming sessionTiming;
    // The desktop app runs on the first processor only, set at start-up after
    // the version check; tests and the command line keep every processor.
    bool restrictToFirstProcessor = false;
    // Without a window: what posting and the broadcast report as they go,
    // and the ports of a dry run (see WindowPosting::Parts).
    posting::PostingObserver* postingObserver = nullptr;
    wechat::MessageSender* postSender = nullptr;
    posting::Downloader* postDownloader = nullptr;
    // A position list in place of the open platform's (tests hand in a
    // fake that counts the refreshes asked for).
    bot::PositionList* positionList = nullptr;
};

// Router clients whose replies also tell the token renewal when the access
// token has expired.
class RenewingRouters final : public bot::RouterSource {
public:
    RenewingRouters(const net::HttpEngine& engine, jinbao::OpenPlatformSettings settings, const Clock& clock,
                    TokenRefresher& renewal)
        : engine_(engine), settings_(std::move(settings)), clock_(clock), renewal_(renewal) {}
    jinbao::RouterClient Router(std::stop_token stop) const override;

private:
    const net::HttpEngine& engine_;
    jinbao::OpenPlatformSettings settings_;
    const Clock& clock_;
    TokenRefresher& renewal_;
};

// The composition root of one run: builds the process-wide objects, hands
// each feature the narrow interfaces it uses and registers the features'
// actions. The windows are views of State(); kestrinctl builds the same App
// without them.
class App {
public:
    App(const AppOptions& options, const Clock& clock, state::UserInterface& ui);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // What the main window's creation runs: the version check, processor
    // affinity, the session driver's login thread, the emoji words, the query
    // dates, the saved settings, then the purchase words from them and the
    // command line's control values. false when a newer version is published:
    // the run must end (with exit code 0) and nothing after the check has run.
    bool Start();
    // The same in two halves, so a window can be on screen while the version
    // file is fetched: the request (on any thread; it reads only the config),
    // then Start with its answer on the window's thread.
    bool NeedsVersionRequest() const;
    VersionCheckResult FetchPublishedVersion(std::stop_token stop = {}) const;
    bool Start(const VersionCheckResult& version);

    // Asks every worker of the App to stop; returns at once.
    void RequestStop();
    // Waits until the background runs (position refresh, link check, token
    // renewal) have finished.
    void WaitForBackgroundWork() const;

    jinbao::RouterClient Router(std::stop_token stop = {}) const { return routers_.Router(std::move(stop)); }
    const jinbao::OpenPlatformSettings& OpenPlatform() const { return openPlatform_; }
    TokenRefresher& TokenRenewal() { return tokenRefresher_; }

    state::WindowState& State() { return state_; }
    state::WordList& EmojiWords() { return emojiWords_; }
    state::WordList& PurchaseWords() { return purchaseWords_; }
    state::TokenStore& Tokens() { return tokens_; }
    const platform::Config& Config() const { return config_; }
    platform::SecretSeal& Seal() { return seal_; }
    ActionTable& Actions() { return actions_; }
    const ActionTable& Actions() const { return actions_; }
    const std::filesystem::path& DataDir() const { return dataDir_; }
    state::UserInterface& Ui() { return ui_; }
    const net::HttpEngine& Engine() const { return *engine_; }
    wechat::WebWxClient& WxClient() { return *wxClient_; }
    bot::SessionDriver& Driver() { return *driver_; }
    // The owner's channel (OwnerChannel=ilink), started by Start().
    OwnerLink& Owner() { return *ownerLink_; }
    // startPostingButton, stopPostingButton and broadcastStartButton.
    posting::WindowPosting& Posting() { return *posting_; }
    state::LogWriter& Log() { return log_; }
    // Control values from the command line; fill before Start().
    ControlOverrides& Overrides() { return overrides_; }
    // The authorization window's flows (code, exchange, account login).
    Authorization& Auth() { return *authorization_; }
    // The chat bot's features for `bot try`: they answer as usual but write no ledger.
    bot::BotFeatures ChatBotTryFeatures() { return chatFeatures_.TryFeatures(); }
    // What the dispatcher reads besides the window: wxconfig.pz (read again
    // for each message) and pidPrefix.
    bot::DispatcherInputs ChatBotInputs();
    // What the features hand up to be logged, as one log line each.
    std::function<void(const std::string&)> ProblemLog() {
        return [this](const std::string& problem) { log_.Line("——" + problem); };
    }

    posting::Collection& GoodsCollection() { return collection_; }
    posting::Statistics& OrderStatistics() { return statistics_; }
    // refreshPidsButton's list, also run after the settings load, the
    // authorization and the group loading.
    bot::PositionList& Positions() { return positionList_; }
    posting::LinkCheck& LinkChecker() { return linkCheck_; }

    // The account part of every promotion position id.
    std::string PidPrefix() const { return positions_.PidPrefix(); }

    // The authorization page for a redirect address.
    std::string AuthorizePageAddress(const std::string& redirectUri) const;
    // AuthWindow keeps nothing between openings: its fields start afresh.
    void AuthWindowOpened();
    void AuthWindowClosed();

    // applyEmojiButton.
    void ApplyEmoji();

private:
    void WireTokenRenewal();
    void RegisterActions();
    void EnableRebateClicked();
    void OpenConfiguredUrl(const char* name);
    // The configured address, else the page that ships with Kestrin.
    void OpenHelpPage(const char* setting, const char* shippedPage);

    const Clock& clock_;
    state::UserInterface& ui_;
    std::filesystem::path dataDir_;
    platform::SecretSeal seal_;
    platform::Config config_;
    std::unique_ptr<net::HttpEngine> engine_;
    // One for every router call of the run: they share resolved goods signs,
    // checked positions and the token renewal.
    jinbao::OpenPlatformSettings openPlatform_;
    state::WindowState state_;
    state::WordList emojiWords_;
    state::WordList purchaseWords_;
    state::TokenStore tokens_;
    ActionTable actions_;
    ControlOverrides overrides_;
    state::LogWriter log_;
    bot::BotConfigStore botConfig_;
    std::unique_ptr<wechat::WebWxClient> wxClient_;
    // The server asked the account to send more slowly: said where the user looks.
    posting::PacerStatusLine pacerStatus_;
    TokenRefresher tokenRefresher_;
    RenewingRouters routers_;
    bot::PromotionPositions positions_;
    bot::PositionList& positionList_;  // positions_ unless the options name another
    Settings settings_;
    ChatFeatures chatFeatures_;
    std::unique_ptr<bot::ChatBot> chatBot_;
    const bool startSession_;
    const bool restrictToFirstProcessor_;
    // Before the driver, after what its workers use.
    std::unique_ptr<posting::WindowPosting> posting_;
    jinbao::JinbaoWebSite jinbaoSite_;
    posting::Collection collection_;
    posting::PostingList postingList_;
    posting::GroupLists groupLists_;
    posting::Statistics statistics_;
    posting::LinkCheck linkCheck_;
    std::unique_ptr<Authorization> authorization_;  // its workers use everything above
    // Last: its threads use everything above and end before it goes.
    std::unique_ptr<bot::SessionDriver> driver_;
    // After the driver: its watcher reads the driver, and goes first.
    std::unique_ptr<OwnerLink> ownerLink_;
};

}  // namespace kestrin::app
