#include "posting/window_posting.h"

namespace kestrin::posting {

WindowPosting::WindowPosting(Parts parts)
    : links_(parts.engine, std::move(parts.openPlatform), parts.tokens, parts.clock, std::move(parts.jinbaoHost)),
      downloader_(parts.engine),
      scheduler_(parts.window, parts.ui, parts.emojiWords, std::move(parts.pidPrefix),
                 PostingPorts{parts.sender ? *parts.sender : parts.transport, links_,
                              parts.downloader ? *parts.downloader : downloader_, pause_, parts.problems},
                 parts.observer),
      broadcast_(parts.window, parts.ui, parts.sender ? *parts.sender : parts.transport,
                 parts.downloader ? *parts.downloader : downloader_, pause_, parts.observer,
                 std::move(parts.problems)) {}

}  // namespace kestrin::posting
