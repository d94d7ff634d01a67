#include "app/chat_features.h"

#include <unistd.h>

namespace kestrin::app {

ChatFeatures::ChatFeatures(ChatFeaturesContext context)
    : context_(std::move(context)),
      clients_(context_.engine, context_.routers, context_.config.Get("JinbaoWebHost"),
               jinbao::JinbaoSourceOf(context_.config)),
      shortLinks_(context_.engine, services::ShortLinkSettings::From(context_.config)),
      turingApi_(context_.engine, context_.config.Get("TuringApiUrl")),
      signs_(context_.dataDir / "sc.ini"),
      ledger_(context_.dataDir / "dingdan.ini"),
      guide_(clients_, clients_.Site(), shortLinks_, context_.window, context_.ui, context_.pidPrefix, signs_,
             bot::MallLinkSettings::From(context_.config), context_.log),
      rebate_(bot::PlatformOrderLookup(clients_), context_.window, ledger_, context_.log),
      orders_(clients_.Site(), context_.window, context_.log),
      turing_(turingApi_, [&window = context_.window] { return window.turingKeyEdit.Text(); }, context_.log) {}

ChatFeatures::~ChatFeatures() {
    tryRebate_.reset();
    tryLedger_.reset();
    std::error_code ignored;
    if (!tryDir_.empty()) std::filesystem::remove_all(tryDir_, ignored);
}

bot::BotFeatures ChatFeatures::Features() { return {guide_, rebate_, orders_, turing_}; }

bot::BotFeatures ChatFeatures::TryFeatures() {
    std::lock_guard lock(tryMutex_);
    if (!tryRebate_) {
        tryDir_ = std::filesystem::temp_directory_path() / ("kestrin-try-" + std::to_string(getpid()));
        std::error_code ignored;
        std::filesystem::create_directories(tryDir_, ignored);
        const std::filesystem::path copy = tryDir_ / "dingdan.ini";
        std::filesystem::copy_file(ledger_.Path(), copy, std::filesystem::copy_options::overwrite_existing, ignored);
        tryLedger_ = std::make_unique<bot::RebateLedger>(copy);
        tryRebate_ = std::make_unique<bot::RebateClaims>(bot::PlatformOrderLookup(clients_), context_.window,
                                                         *tryLedger_, context_.log);
    }
    return {guide_, *tryRebate_, orders_, turing_};
}

}  // namespace kestrin::app
