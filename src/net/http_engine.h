#pragma once
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::platform {
class SecretSeal;
}

namespace kestrin::net {

class SharedCookieStore;
class TrustStore;

struct HttpEngineOptions {
    // PEM file of a CA trusted in addition to the system store; empty: none.
    std::filesystem::path extraCaFile;
    // host:port used when a request names no proxy of its own; empty: direct.
    std::string proxy;
    // Netscape-format cookie file of the page requests (the cookies a web
    // login leaves); empty keeps those cookies in memory only.
    std::filesystem::path cookieStoreFile;
    // When set, the cookie file is written sealed (a login cookie is a
    // secret); a plain file from before is read and sealed at the next save.
    // When sealing fails nothing is written.
    platform::SecretSeal* cookieSeal = nullptr;
    // A reply body longer than this fails the request instead of filling memory.
    std::size_t maxBodyBytes = std::size_t{128} * 1024 * 1024;
};

// Each limit in milliseconds; 0 or less means none. send and receive limit
// the time without any progress while sending the request and while waiting
// for or reading the reply; total limits the whole exchange.
struct HttpTimeouts {
    int connectMs = 60000;
    int sendMs = 60000;
    int receiveMs = 60000;
    int totalMs = 0;
};

// One HTTP/1.1 exchange as a request routine builds it.
struct HttpCall {
    std::string method = "GET";              // sent as given (letters only)
    std::string url;                          // http:// or https:// only
    // "Name: value" lines in wire order. The engine adds only Host (first),
    // Authorization / Proxy-Authorization when credentials are given, the
    // store's Cookie line, and Content-Length (last, when a body is sent; a
    // caller's own is dropped). A line whose value is empty is not sent.
    // CR, LF and NUL are removed from every line.
    std::vector<std::string> headerLines;
    std::optional<std::string> body;          // nullopt: none; "" sends Content-Length: 0
    bool followRedirects = false;             // http and https targets only
    bool useCookieStore = false;              // read and update the persistent store
    std::string proxy;                        // empty: the engine's proxy
    std::string proxyUser, proxyPassword;     // Basic, both needed
    std::string serverUser, serverPassword;   // Basic, both needed
    HttpTimeouts timeouts;
};

enum class HttpFailure {
    None,
    BadUrl,         // not an http(s) address, or malformed
    Setup,          // the client could not be prepared
    Send,           // no connection, TLS refused, or the request could not be sent
    NoResponse,     // sent, but no reply header arrived (time-out or closed)
    Read,           // the reply broke off, or was longer than allowed
    Stopped,        // the stop token was triggered
};

struct HttpReply {
    HttpFailure failure = HttpFailure::None;
    std::string errorText;       // why it failed (for logs); "" on success
    int status = 0;              // 0 when no reply header arrived
    // The final reply's header block as received: status line, header lines
    // and the empty line, each ending in CRLF.
    std::string rawHeaders;
    std::string body;            // bytes as sent, not decompressed
    std::string effectiveUrl;    // where the exchange ended, after any redirects followed
    bool Ok() const { return failure == HttpFailure::None; }
};

// The one HTTP client of the program (libcurl). Thread-safe: any number of
// threads may run exchanges at once; they share the cookie store and the
// trust store only. An exchange is set up (the call checked, a transfer
// borrowed and its options set), run (until done, stopped or idle too long)
// and finished (the reply read, the cookie store saved, a failure named).
class HttpEngine {
public:
    explicit HttpEngine(HttpEngineOptions options = {});
    ~HttpEngine();
    HttpEngine(const HttpEngine&) = delete;
    HttpEngine& operator=(const HttpEngine&) = delete;

    // "" when the options were taken as given; otherwise what went wrong
    // (an unreadable extra CA file: only the system store is trusted then;
    // a cookie file that could not be read).
    const std::string& SetupError() const;

    // Runs one exchange to its end. A triggered stop token aborts it at once,
    // whatever it is waiting for.
    HttpReply Run(const HttpCall& call, std::stop_token stop = {}) const;

    // The cookie store of the exchanges that ask for it, which other users
    // (the embedded browser) read and feed directly.
    SharedCookieStore& CookieStore() const;
    // The CAs every TLS connection of the engine is checked against.
    const TrustStore& Trust() const;

    class Impl;
    // Exchanges made one after another by one user (the request object); not
    // for use by two threads at once. A session borrows a transfer and its
    // open connections from the engine and gives them back when it ends, so
    // later sessions to the same hosts skip the connect and TLS handshake.
    class Session {
    public:
        explicit Session(const HttpEngine& engine);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        HttpReply Run(const HttpCall& call, std::stop_token stop = {});

        struct Handles;   // opaque: libcurl's transfer and connection cache
        struct Exchange;  // opaque: what one exchange collects while it runs

    private:
        bool Prepare(const HttpCall& call, const std::stop_token& stop, Exchange& exchange);
        void Transfer(const HttpTimeouts& timeouts, const std::stop_token& stop, Exchange& exchange);
        HttpReply Finish(const HttpCall& call, Exchange& exchange);

        const HttpEngine& engine_;
        std::unique_ptr<Handles> handles_;
    };

private:
    std::unique_ptr<Impl> impl_;
};

// Splits a CRLF header block into lines, dropping empty ones.
std::vector<std::string> SplitHeaderLines(std::string_view block);

}  // namespace kestrin::net
