#include "posting/link_check.h"

#include "state/window_state.h"

namespace kestrin::posting {

bool LinkCheck::Start() {
    const std::string url = window_.linkCheckUrlEdit.Text();
    return worker_.TryRun([this, url](std::stop_token stop) {
        const std::string pid = resolver_.PositionIdOf(url, stop);
        if (!stop.stop_requested()) window_.linkCheckPidEdit.SetText(pid);
    });
}

void LinkCheck::RegisterActions(state::ActionTable& actions) {
    actions.Set("linkCheckButton", [this] { Start(); });
}

}  // namespace kestrin::posting
