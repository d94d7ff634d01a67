#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/actions.h"
#include "app/authorization.h"
#include "app/chat_features.h"
#include "app/control_overrides.h"
#include "app/link_source.h"
#include "app/owner_link.h"
#include "app/settings.h"
#include "app/renewing_routers.h"
#include "app/token_refresher.h"
#include "app/version_check.h"
#include "app/window_controls.h"
#include "app/window_owner_binding.h"
#include "bot/bot_config.h"
#include "bot/chat_bot.h"
#include "bot/promotion_positions.h"
#include "bot/session_driver.h"
#include "data/clock.h"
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

struct AppOptions {
    std::optional<std::filesystem::path> dataDir;     // --data-dir
    std::optional<std::filesystem::path> configFile;  // --config
    std::optional<std::filesystem::path> keyFile;     // else SecretSeal::DefaultKeyFile()
    // Start() starts the WeChat session driver; commands that only send on
    // the stored session, and tests of other features, turn it off.
    bool startSession = true;
    // Start() starts the owner's channel (OwnerChannel=ilink, an owner bound)
    // without the session too: `post run`, which sends on the stored session.
    // With the session it always does.
    bool ownerChannel = false;
    bot::SessionTiming sessionTiming;
    // The desktop app runs on the first processor only, set at start-up after
    // the version check; tests and the command line keep every processor.
    bool restrictToFirstProcessor = false;
    // Without a window: what posting and the broadcast report as they go,
    // and the ports of a dry run (see WindowPosting::Parts).
    posting::PostingObserver* postingObserver = nullptr;
    wechat::MessageSender* postSender = nullptr;
    services::Downloader* postDownloader = nullptr;
};

// The composition root of one run: builds the process-wide objects, hands
// each feature the narrow interfaces it uses and lets each feature register
// its own actions. The windows are views of State(); kestrinctl builds the
// same App without them. What it hands out below is what the windows and the
// commands use.
class App {
public:
    App(const AppOptions& options, const Clock& clock, state::UserInterface& ui);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // What the main window's creation runs: the version check, processor
    // affinity, the session driver's login thread, the emoji words, the query
    // dates, the saved settings with the purchase words from them, and the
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
    // renewal, goods collection, order query) have finished.
    void WaitForBackgroundWork();

    state::WindowState& State() { return state_; }
    ActionTable& Actions() { return actions_; }
    state::LogWriter& Log() { return log_; }
    const platform::Config& Config() const { return config_; }
    const std::filesystem::path& DataDir() const { return dataDir_; }
    const net::HttpEngine& Engine() const { return *engine_; }
    // Control values from the command line; fill before Start().
    ControlOverrides& Overrides() { return overrides_; }

    // Every router call of the run, with the token of the moment and its renewal.
    RenewingRouters& Routers() { return routers_; }
    // The authorization window's flows (code, exchange, account login).
    Authorization& Auth() { return *authorization_; }
    wechat::WebWxClient& WxClient() { return *wxClient_; }
    bot::SessionDriver& Driver() { return *driver_; }
    // The posting scheduler and the broadcast.
    posting::WindowPosting& Posting() { return *posting_; }
    // Where goods lists and the agents' orders come from (JinbaoSource).
    const jinbao::JinbaoSite& JinbaoGoodsSource() const { return *jinbaoSite_; }
    // The owner's channel (OwnerChannel=ilink), started by Start().
    OwnerLink& Owner() { return *ownerLink_; }
    // Start() runs the session driver; without it, sends go on the stored session.
    bool RunsSessionDriver() const { return startSession_; }
    // bindOwnerButton's binding, for OwnerBindWindow.
    WindowOwnerBinding& OwnerBinding() { return *ownerBinding_; }
    state::UserInterface& Ui() { return ui_; }

    // For `bot try`: the purchase words in effect, what the dispatcher reads
    // besides the window (wxconfig.pz, read again for each message, and
    // pidPrefix), and the chat bot's features that answer as usual but write
    // no ledger.
    state::WordList& PurchaseWords() { return purchaseWords_; }
    bot::DispatcherInputs ChatBotInputs();
    bot::BotFeatures ChatBotTryFeatures() { return chatFeatures_.TryFeatures(); }

private:
    void WireFeatures();
    // What the features hand up to be logged, as one log line each.
    std::function<void(const std::string&)> ProblemLog() {
        return [this](const std::string& problem) { log_.Line("——" + problem); };
    }
    // The account part of every promotion position id.
    std::string PidPrefix() const { return positions_.PidPrefix(); }

    const Clock& clock_;
    state::UserInterface& ui_;
    std::filesystem::path dataDir_;
    platform::SecretSeal seal_;
    platform::Config config_;
    std::unique_ptr<net::HttpEngine> engine_;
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
    // One for every router call of the run: they share resolved goods signs,
    // checked positions and the token renewal.
    RenewingRouters routers_;
    bot::PromotionPositions positions_;
    Settings settings_;
    WindowControls controls_;
    ChatFeatures chatFeatures_;
    std::unique_ptr<bot::ChatBot> chatBot_;
    const bool startSession_;
    const bool ownerChannel_;
    const bool restrictToFirstProcessor_;
    std::atomic<bool> started_{false};  // Start() got past the version check
    // What the driver and posting tell the owner link (and posting the
    // observer of the options); outlives both.
    OwnerEvents ownerEvents_;
    // Links and promotion pictures of posting, from the run's routers.
    RouterLinkSource postLinks_;
    // Before the driver, after what its workers use.
    std::unique_ptr<posting::WindowPosting> posting_;
    // The goods and orders source JinbaoSource chose.
    std::unique_ptr<jinbao::JinbaoSite> jinbaoSite_;
    posting::Collection collection_;
    posting::PostingList postingList_;
    posting::GroupLists groupLists_;
    posting::Statistics statistics_;
    posting::LinkCheck linkCheck_;
    std::unique_ptr<Authorization> authorization_;  // its workers use everything above
    // Last: its threads use everything above and end before it goes.
    std::unique_ptr<bot::SessionDriver> driver_;
    // After the driver: it reads the driver, and goes first.
    std::unique_ptr<OwnerLink> ownerLink_;
    // Its worker starts and stops the link: it ends before the link goes.
    std::unique_ptr<WindowOwnerBinding> ownerBinding_;
};

}  // namespace kestrin::app
