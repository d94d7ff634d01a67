#include "posting/window_posting.h"

#include "state/action_table.h"

namespace kestrin::posting {

WindowPosting::WindowPosting(Parts parts)
    : downloader_(parts.engine),
      scheduler_(parts.window, parts.ui, parts.emojiWords, std::move(parts.pidPrefix),
                 PostingPorts{parts.sender ? *parts.sender : parts.transport, parts.links,
                              parts.downloader ? *parts.downloader : downloader_, pause_, parts.problems},
                 parts.observer),
      broadcast_(parts.window, parts.ui, parts.sender ? *parts.sender : parts.transport,
                 parts.downloader ? *parts.downloader : downloader_, pause_, parts.observer,
                 std::move(parts.problems)) {}

void WindowPosting::RegisterActions(state::ActionTable& actions) {
    actions.Set("startPostingButton", [this] { scheduler_.Start(); });
    actions.Set("stopPostingButton", [this] { scheduler_.Stop(); });
    actions.Set("broadcastStartButton", [this] { broadcast_.Start(); });
}

}  // namespace kestrin::posting
