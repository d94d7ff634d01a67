#pragma once
#include <QObject>

class QNetworkAccessManager;

namespace kestrin::state {
class BrowserField;
}

namespace kestrin::gui {

// Stands in for a browser box that is never shown: each navigation of the
// field fetches the page (http and https only) and records the address it
// ended at; the page itself is dropped.
class HiddenPageFetcher : public QObject {
public:
    HiddenPageFetcher(state::BrowserField& field, QObject* parent);

private:
    void Fetch();

    state::BrowserField& field_;
    QNetworkAccessManager* network_ = nullptr;
    std::uint64_t fetched_ = 0;
};

}  // namespace kestrin::gui
