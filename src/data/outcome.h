#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace kestrin {

// Why an operation did not do what was asked, as far as a caller reacts to
// it. Every port that sends, downloads, links or calls a service answers
// with an Outcome, so the reason reaches the log line of whoever asked.
enum class FailureKind {
    None,
    Transport,       // no connection, no reply, a reply cut short, a 5xx status
    Stopped,         // the stop token was triggered
    BadReply,        // a reply that could not be read
    Refused,         // the service answered no; its own words are in errorText
    TooFrequent,     // the service wants us to send more slowly (WeChat ret 1205)
    TokenExpired,    // the access token is no longer accepted
    RateLimited,     // the platform's call-rate limit: asked again after a wait
    RiskControlled,  // the platform's risk control refused the call; asking again soon does not help
    NotRegistered,   // the promotion position is not registered
    TooLarge,        // over the service's size limit
    SessionLost,     // the WeChat session is gone
    NotConfigured,   // a setting the operation needs is missing
    NotSaved,        // the result could not be kept in its file
};

// A short English name for logs ("too frequent", "token expired"...).
constexpr std::string_view FailureKindName(FailureKind kind) {
    switch (kind) {
    case FailureKind::None: return "ok";
    case FailureKind::Transport: return "transport";
    case FailureKind::Stopped: return "stopped";
    case FailureKind::BadReply: return "bad reply";
    case FailureKind::Refused: return "refused";
    case FailureKind::TooFrequent: return "too frequent";
    case FailureKind::TokenExpired: return "token expired";
    case FailureKind::RateLimited: return "rate limited";
    case FailureKind::RiskControlled: return "risk control";
    case FailureKind::NotRegistered: return "position not registered";
    case FailureKind::TooLarge: return "too large";
    case FailureKind::SessionLost: return "session lost";
    case FailureKind::NotConfigured: return "not configured";
    case FailureKind::NotSaved: return "not saved";
    }
    return "unknown";
}

// What failed and the text to log; kind None means success.
struct Outcome {
    FailureKind kind = FailureKind::None;
    std::string errorText;  // "" on success
    // What the service itself answered when it said no: its error code
    // (errorCode, error_code) and its message, each as it gave them ("" when
    // it gave none). For a caller that reacts to one code ("no such order",
    // a risk code) or shows the service's words as they stand.
    std::string serviceCode;
    std::string serviceMessage;

    bool Ok() const { return kind == FailureKind::None; }
    explicit operator bool() const { return Ok(); }

    static Outcome Success() { return {}; }
    static Outcome Failure(FailureKind kind, std::string text) { return {kind, std::move(text), {}, {}}; }
    // A failure the service answered with its own code and message.
    static Outcome Answered(FailureKind kind, std::string text, std::string code, std::string message) {
        return {kind, std::move(text), std::move(code), std::move(message)};
    }

    // "too frequent: <errorText>", or the kind's name alone.
    std::string Describe() const {
        std::string text(FailureKindName(kind));
        if (!errorText.empty()) text += ": " + errorText;
        return text;
    }
};

// A value with the Outcome that produced it; value is default when !Ok().
template <class T>
struct Result {
    Outcome outcome;
    T value{};

    bool Ok() const { return outcome.Ok(); }
    explicit operator bool() const { return Ok(); }
};

}  // namespace kestrin
