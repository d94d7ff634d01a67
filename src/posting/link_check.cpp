#include "posting/link_check.h"

#include "net/page_request_ex.h"
#include "state/window_state.h"

namespace kestrin::posting {

bool LinkCheck::Start() {
    const std::string url = window_.linkCheckUrlEdit.Text();
    return worker_.TryRun([this, url](std::stop_token stop) {
        const net::LinkCheckResult result = net::CheckPromotionLink(engine_, url, stop);
        if (!stop.stop_requested()) window_.linkCheckPidEdit.SetText(result.pid);
    });
}

void LinkCheck::RegisterActions(state::ActionTable& actions) {
    actions.Set("linkCheckButton", [this] { Start(); });
}

}  // namespace kestrin::posting
