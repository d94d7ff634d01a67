#pragma once
#include <stop_token>
#include <string>
#include <string_view>

#include "data/outcome.h"

namespace kestrin::net {
class HttpEngine;
}
namespace kestrin::platform {
class Config;
}
namespace kestrin::state {
class UserInterface;
class WindowState;
}  // namespace kestrin::state

namespace kestrin::app {

inline constexpr int kBuiltInVersion = 23;

// The number the version file publishes. Only a 2xx reply whose body, blanks
// around it dropped, is a short decimal number counts; anything else (an
// error page such as "404 page not found", a failed fetch) reads as 0.
double PublishedVersion(int status, std::string_view body);

enum class VersionVerdict {
    Newer,   // a newer version is published: the run must not go on
    Same,    // the published number is this version's
    Older,   // a smaller number, or none could be read
};
VersionVerdict JudgeVersion(double published);

struct VersionCheckResult {
    bool asked = false;        // false: no version address is configured
    double published = 0;
    VersionVerdict verdict = VersionVerdict::Older;
    // Transport when the file could not be fetched, BadReply when the reply
    // (its status or its body) publishes no number.
    Outcome outcome;
};

// Fetches the version file at url (nothing is sent when url is empty).
VersionCheckResult FetchVersion(const net::HttpEngine& engine, std::string_view url, std::stop_token stop = {});

// The check that opens every run, before anything reaches WeChat.
class VersionCheck {
public:
    VersionCheck(const platform::Config& config, state::WindowState& window, state::UserInterface& ui)
        : config_(config), window_(window), ui_(ui) {}

    // true when the run goes on, given the fetched version file. When a
    // newer version is published it says so, opens the download page and
    // returns false; on this very version the promotion page loads.
    bool LetsTheRunGoOn(const VersionCheckResult& version);

private:
    const platform::Config& config_;
    state::WindowState& window_;
    state::UserInterface& ui_;
};

}  // namespace kestrin::app
