#pragma once
#include <QObject>
#include <cstdint>
#include <thread>

namespace kestrin::net {
class HttpEngine;
}
namespace kestrin::state {
class BrowserField;
}

namespace kestrin::gui {

// Stands in for a browser box that is never shown: each navigation of the
// field fetches the page (http and https only) through the program's one
// HTTP engine, on a worker, and records the address it ended at; the page
// itself is dropped.
class HiddenPageFetcher : public QObject {
public:
    HiddenPageFetcher(const net::HttpEngine& engine, state::BrowserField& field, QObject* parent);
    ~HiddenPageFetcher() override;

private:
    void Fetch();

    const net::HttpEngine& engine_;
    state::BrowserField& field_;
    std::uint64_t fetched_ = 0;
    std::jthread worker_;
};

}  // namespace kestrin::gui
