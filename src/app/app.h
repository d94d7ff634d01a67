#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/actions.h"
#include "app/chat_features.h"
#include "app/control_overrides.h"
#include "app/settings.h"
#include "bot/bot_config.h"
#include "bot/chat_bot.h"
#include "bot/session_driver.h"
#include "app/token_refresher.h"
#include "data/clock.h"
#include "jinbao/router_call.h"
#include "net/http_engine.h"
#include "platform/config.h"
#include "platform/one_run_worker.h"
#include "platform/secret_seal.h"
#include "posting/collection.h"
#include "posting/group_lists.h"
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
    // Start() starts the WeChat session driver; tests of other features turn it off.
    bool startSession = true;
    bot::SessionTiming sessionTiming;
    // The desktop app runs on the first processor only, set at start-up after
    // the version check; tests and the command line keep every processor.
    bool restrictToFirstProcessor = false;
};

// Owns the process-wide objects of one run and the small handlers of the
// windows. The windows are views of State(); everything else is passed by
// reference from here.
class App {
public:
    App(const AppOptions& options, const Clock& clock, state::UserInterface& ui, JinbaoHooks hooks = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // What the main window's creation runs: the version check, processor
    // affinity, the session driver's login thread, the emoji words, the query
    // dates, the saved settings, then the purchase words from them and the
    // command line's control values. false when a newer version is published:
    // the run must end (with exit code 0) and nothing after the check has run.
    bool Start();
    // Starts the login thread (once); part of Start().
    void StartSession();

    // The version check: true when the run goes on. When a newer version is
    // published it says so, opens the download page and returns false.
    bool CheckVersion();

    // Asks every worker of the App to stop; returns at once.
    void RequestStop();
    // Waits until the background runs (position refresh, link check, token
    // renewal) have finished.
    void WaitForBackgroundWork() const;

    // A router client whose replies also tell the token renewal when the
    // access token has expired.
    jinbao::RouterClient Router(std::stop_token stop = {});
    const jinbao::OpenPlatformSettings& OpenPlatform() const { return openPlatform_; }
    TokenRefresher& TokenRenewal() { return tokenRefresher_; }

    state::WindowState& State() { return state_; }
    state::WordList& EmojiWords() { return emojiWords_; }
    state::WordList& PurchaseWords() { return purchaseWords_; }
    state::TokenStore& Tokens() { return tokens_; }
    const platform::Config& Config() const { return config_; }
    platform::SecretSeal& Seal() { return seal_; }
    Settings& SettingsStore() { return settings_; }
    ActionTable& Actions() { return actions_; }
    const ActionTable& Actions() const { return actions_; }
    const std::filesystem::path& DataDir() const { return dataDir_; }
    const Clock& ClockSource() const { return clock_; }
    state::UserInterface& Ui() { return ui_; }
    const net::HttpEngine& Engine() const { return *engine_; }
    wechat::WebWxClient& WxClient() { return *wxClient_; }
    bot::SessionDriver& Driver() { return *driver_; }
    // startPostingButton, stopPostingButton and broadcastStartButton.
    posting::WindowPosting& Posting() { return *posting_; }
    bot::BotConfigStore& Bot() { return botConfig_; }
    state::LogWriter& Log() { return log_; }
    // Control values from the command line; fill before Start().
    ControlOverrides& Overrides() { return overrides_; }
    // The authorization window's flows (code, exchange, account login).
    Authorization& Auth() { return *authorization_; }
    // The chat bot: the driver's monitor hands it every message.
    bot::ChatBot& ChatBot() { return *chatBot_; }
    bot::BotFeatures ChatBotFeatures() { return chatFeatures_.Features(); }
    // The same features for `bot try`: they answer as usual but write no ledger.
    bot::BotFeatures ChatBotTryFeatures() { return chatFeatures_.TryFeatures(); }
    // What the dispatcher reads besides the window: wxconfig.pz (read again
    // for each message) and pidPrefix.
    bot::DispatcherInputs ChatBotInputs();

    // Deal-posting features (each registers its own actions).
    posting::Collection& GoodsCollection() { return collection_; }
    posting::PostingList& PostingQueue() { return postingList_; }
    posting::GroupLists& Groups() { return groupLists_; }
    posting::Statistics& OrderStatistics() { return statistics_; }

    // The account part of every promotion position id; written only by the
    // position refresh, read from any thread.
    std::string PidPrefix() const;

    // refreshPidsButton: lists the user's promotion positions into pidCombo
    // and groupPidCombo, selects the first of each (or the command line's
    // choice) and shows what went wrong. A stopped refresh changes nothing.
    // Runs on the calling thread.
    void RefreshPromotionPositions(std::stop_token stop = {});
    // The same on the positions' worker; false (nothing started) while a
    // refresh is still under way.
    bool StartPositionRefresh();

    // linkCheckButton: on its worker, reads the position id that the link of
    // linkCheckUrlEdit redirects to into linkCheckPidEdit. false while a
    // check is still under way.
    bool StartLinkCheck();

    // The authorization page for a redirect address.
    std::string AuthorizePageAddress(const std::string& redirectUri) const;
    // AuthWindow keeps nothing between openings: its fields start afresh.
    void AuthWindowOpened();
    void AuthWindowClosed();

    // Small handlers, also reachable through Actions() by control name.
    void ApplyEmoji();
    void EnableRebateClicked();
    void CheckAllGroups(bool checked);

private:
    static JinbaoHooks WithRefresh(JinbaoHooks hooks, App& app);
    void WireTokenRenewal();
    void RegisterActions();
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
    mutable std::mutex pidPrefixMutex_;
    std::string pidPrefix_;
    state::WindowState state_;
    state::WordList emojiWords_;
    state::WordList purchaseWords_;
    state::TokenStore tokens_;
    std::function<void()> refreshHook_;  // a test's stand-in for the position refresh
    Settings settings_;
    ActionTable actions_;
    std::mutex refreshMutex_;  // one position refresh at a time
    ControlOverrides overrides_;
    state::LogWriter log_;
    bot::BotConfigStore botConfig_;
    std::unique_ptr<wechat::WebWxClient> wxClient_;
    ChatFeatures chatFeatures_;
    std::unique_ptr<bot::ChatBot> chatBot_;
    const bool startSession_;
    // Before the driver, after what its workers use.
    std::unique_ptr<posting::WindowPosting> posting_;
    posting::Collection collection_;
    posting::PostingList postingList_;
    posting::GroupLists groupLists_;
    posting::Statistics statistics_;
    std::unique_ptr<Authorization> authorization_;  // its workers use everything above
    bool restrictToFirstProcessor_;
    TokenRefresher tokenRefresher_;
    platform::OneRunWorker positionsWorker_;
    platform::OneRunWorker linkCheckWorker_;
    // Last: its threads use everything above and end before it goes.
    std::unique_ptr<bot::SessionDriver> driver_;
};

}  // namespace kestrin::app
