#include "posting/window_posting.h"

namespace kestrin::posting {

WindowPosting::WindowPosting(Parts parts)
    : sender_(parts.wx),
      links_(parts.engine, std::move(parts.openPlatform), parts.tokens, parts.clock, std::move(parts.jinbaoHost)),
      downloader_(parts.engine),
      scheduler_(parts.window, parts.ui, parts.emojiWords, std::move(parts.pidPrefix),
                 PostingPorts{sender_, links_, downloader_, pause_, parts.problems}),
      broadcast_(parts.window, parts.ui, sender_, downloader_, pause_, nullptr, std::move(parts.problems)) {}

}  // namespace kestrin::posting
