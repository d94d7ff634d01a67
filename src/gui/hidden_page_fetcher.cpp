#include "gui/hidden_page_fetcher.h"

#include <QPointer>

#include "gui/state_binding.h"
#include "net/http_engine.h"
#include "state/value_fields.h"

namespace kestrin::gui {

HiddenPageFetcher::HiddenPageFetcher(const net::HttpEngine& engine, state::BrowserField& field, QObject* parent)
    : QObject(parent), engine_(engine), field_(field) {
    new Binding(this, field_, [this] { Fetch(); });
}

HiddenPageFetcher::~HiddenPageFetcher() = default;   // the worker is stopped and joined

void HiddenPageFetcher::Fetch() {
    if (field_.NavigationCount() == fetched_) return;
    fetched_ = field_.NavigationCount();
    net::HttpCall call;
    call.url = field_.RequestedUrl();
    if (!call.url.starts_with("http://") && !call.url.starts_with("https://")) return;
    call.followRedirects = true;
    call.useCookieStore = true;
    call.headerLines = {"Accept: text/html,*/*"};
    // A newer navigation replaces a fetch still running.
    worker_ = std::jthread([this, call = std::move(call), number = fetched_](std::stop_token stop) {
        const net::HttpReply reply = engine_.Run(call, stop);
        if (stop.stop_requested() || !reply.Ok()) return;
        QMetaObject::invokeMethod(
                this,
                [this, number, url = reply.effectiveUrl] {
                    if (number == fetched_) field_.SetCurrentUrl(url);
                },
                Qt::QueuedConnection);
    });
}

}  // namespace kestrin::gui
