#include "net/http_engine.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>

#include "data/text.h"
#include "net/shared_cookie_store.h"
#include "net/trust_store.h"

namespace kestrin::net {

using Clock = std::chrono::steady_clock;

struct HttpEngine::Session::Handles {
    CURLM* multi = nullptr;      // holds the open connections between exchanges
    CURL* easy = nullptr;
    bool cookieStore = false;    // used with the shared cookie store: serves only such exchanges
    // The easy handle is cleaned up before the multi handle that may hold its connections; either
    // can be null when its creation failed.
    ~Handles() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }
};

// Holds what the sessions of an engine share. The member order matters: members are built from top
// to bottom and destroyed in reverse, whatever the order of the initializer list.
class HttpEngine::Impl {
public:
    using Handles = HttpEngine::Session::Handles;

    explicit Impl(HttpEngineOptions opts)
        : options(std::move(opts)),
          global(),
          trust(options.extraCaFile),
          setupError(trust.Problem()),
          cookies(options.cookieStoreFile, options.cookieSeal, [this](const std::string& problem) {
              // The cookie store can report a problem while it is being constructed, so setupError
              // must be declared, and thus built, before cookies. Problems are joined by "; ".
              if (!setupError.empty()) setupError += "; ";
              setupError += problem;
          }) {}

    ~Impl() {
        for (auto& pool : idleHandles) pool.clear();   // before the share they may point to
    }

    // A transfer with its connection cache, of the given kind: one that went
    // through the shared cookie store never serves an exchange without it.
    std::unique_ptr<Handles> Borrow(bool cookieStore) {
        {
            // The lock covers only the pool; new handles are created outside it, so a slow
            // creation holds up no other session.
            std::lock_guard lock(poolMutex);
            auto& pool = idleHandles[cookieStore ? 1 : 0];
            if (!pool.empty()) {
                std::unique_ptr<Handles> handles = std::move(pool.back());
                pool.pop_back();
                return handles;
            }
        }
        auto handles = std::make_unique<Handles>();
        handles->cookieStore = cookieStore;
        // Either call may return null. The pair is returned all the same, and Prepare checks both
        // handles before it uses them.
        handles->multi = curl_multi_init();
        handles->easy = curl_easy_init();
        return handles;
    }

    void GiveBack(std::unique_ptr<Handles> handles) {
        // A session that never borrowed passes null here, and an incomplete pair is not worth
        // keeping; it is freed when the parameter goes.
        if (!handles || !handles->multi || !handles->easy) return;
        std::lock_guard lock(poolMutex);
        auto& pool = idleHandles[handles->cookieStore ? 1 : 0];
        // More than this many idle at once only after a burst; those close.
        if (pool.size() < kMaxIdleHandles) pool.push_back(std::move(handles));
    }

    // libcurl set up before anything of it is used and cleaned up after.
    struct CurlGlobal {
        CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
        ~CurlGlobal() { curl_global_cleanup(); }
        CurlGlobal(const CurlGlobal&) = delete;
        CurlGlobal& operator=(const CurlGlobal&) = delete;
    };

    const HttpEngineOptions options;
    // Stands before trust, cookies and the pool so that libcurl is ready when they are built and
    // still there when they are destroyed.
    CurlGlobal global;
    const TrustStore trust;
    std::string setupError;
    SharedCookieStore cookies;

private:
    static constexpr std::size_t kMaxIdleHandles = 8;
    std::mutex poolMutex;
    // Index 0 holds pairs used without the shared cookie store, index 1 those used with it;
    // poolMutex guards both.
    std::array<std::vector<std::unique_ptr<Handles>>, 2> idleHandles;
};

namespace {

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

}  // namespace

// What one exchange collects while it runs, and what libcurl reads from
// while the transfer runs.
struct HttpEngine::Session::Exchange {
    std::size_t maxBody = 0;
    HttpReply reply;
    // libcurl keeps only the pointer to this list, so the list has to live until the transfer is
    // over.
    Slist headers;
    // libcurl writes details of an error here during the transfer; an empty first character means
    // it had none to give.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    bool tooLarge = false;
    bool requestStarted = false;   // connected and about to send
    bool replyStarted = false;     // a status line arrived
    // Moved forward by header lines, by changed byte counts and by the start of the request;
    // Transfer measures idleness from it.
    Clock::time_point lastProgress = Clock::now();
    curl_off_t lastDown = 0, lastUp = 0, upTotal = 0;
    // How the transfer ended.
    CURLcode result = CURLE_OK;    // libcurl's verdict
    // Atomic because the thread that requests the stop sets it while the transferring thread reads
    // it.
    std::atomic<bool> stopped{false};
    bool idleTimeout = false;      // no progress for longer than the call allows

    // The reply, marked as failed, ready to be moved out.
    HttpReply&& Fail(HttpFailure failure, std::string why) {
        // Status, headers and body collected so far stay in the reply. The result refers to this
        // member, so it must be moved out before the Exchange goes.
        reply.failure = failure;
        reply.errorText = std::move(why);
        return std::move(reply);
    }
};

namespace {

using Exchange = HttpEngine::Session::Exchange;

constexpr std::size_t kMaxHeaderBytes = 1024 * 1024;

// libcurl hands over one header line per call. Returning fewer bytes than given makes it abort the
// transfer; tooLarge tells Finish the real cause.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    exchange->lastProgress = Clock::now();
    if (line.starts_with("HTTP/")) {
        // A new reply (after a 1xx or a followed redirect) replaces the last.
        exchange->reply.rawHeaders.clear();
        exchange->reply.body.clear();
        exchange->replyStarted = true;
    }
    // The limit applies to the header block of one reply, since a new status line has just emptied
    // the buffer.
    if (exchange->reply.rawHeaders.size() + line.size() > kMaxHeaderBytes) {
        exchange->tooLarge = true;
        return 0;
    }
    exchange->reply.rawHeaders.append(line);
    return line.size();
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    // A body of exactly maxBody bytes passes: with a limit of 10 and 8 held, 2 more are taken and
    // 3 abort the transfer.
    if (exchange->reply.body.size() + bytes > exchange->maxBody) {
        exchange->tooLarge = true;
        return 0;
    }
    exchange->reply.body.append(data, bytes);
    return bytes;
}

// libcurl calls this regularly even when nothing moves, so only a changed count renews
// lastProgress; otherwise the idle timeout would never fire.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t upTotal, curl_off_t up) {
    auto* exchange = static_cast<Exchange*>(user);
    if (down != exchange->lastDown || up != exchange->lastUp) {
        exchange->lastDown = down;
        exchange->lastUp = up;
        exchange->lastProgress = Clock::now();
    }
    exchange->upTotal = upTotal;
    return 0;
}

// Called once the connection stands and before the request goes out. Restarting the clock here
// keeps the time spent connecting out of the send and receive timeouts.
int OnConnected(void* user, char*, char*, int, int) {
    auto* exchange = static_cast<Exchange*>(user);
    exchange->requestStarted = true;
    exchange->lastProgress = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// The method goes into the request line as it is, so only 1 to 20 ASCII letters pass; blanks, line
// breaks and hyphens do not.
bool IsToken(std::string_view method) {
    if (method.empty() || method.size() > 20) return false;
    return std::all_of(method.begin(), method.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The scheme is checked here as well as by the protocol list, so a refused
// address fails before anything is opened.
bool IsHttpUrl(const std::string& url, std::string* why) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    // With flags 0 libcurl does not guess a missing scheme, so "host/path" already fails here as
    // malformed.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        *why = "malformed address";
        return false;
    }
    // Both start as null so that they can be freed on every path; curl_free accepts null.
    char* scheme = nullptr;
    char* host = nullptr;
    bool ok = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    if (ok) {
        const std::string_view s(scheme);
        ok = (s == "http" || s == "https") && host && *host;
        if (!ok) *why = "only http and https addresses are fetched";
    } else {
        *why = "address without a host";
    }
    curl_free(scheme);
    curl_free(host);
    return ok;
}

bool HasHeader(const std::vector<std::string>& lines, std::string_view name) {
    for (const std::string& line : lines) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && EqualsIgnoreCase(TrimView(line.substr(0, colon)), name)) return true;
    }
    return false;
}

// The caller's lines made safe for the wire, then libcurl's own defaults that
// the caller did not set switched off.
Slist BuildHeaderList(const HttpCall& call, bool* ok) {
    std::vector<std::string> lines;
    for (const std::string& raw : call.headerLines) {
        std::string line;
        for (char c : raw) {
            // Dropping these characters keeps one entry to one header line: "A: 1\r\nB: 2" goes
            // out as "A: 1B: 2", not as two headers.
            if (c != '\r' && c != '\n' && c != '\0') line += c;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Trim(line.substr(0, colon));
        const std::string value = Trim(line.substr(colon + 1));
        // An empty value must not reach libcurl, which reads "Name:" as an order to leave that
        // header out.
        if (name.empty() || value.empty()) continue;
        // libcurl states the length of the body it really sends.
        if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding")) continue;
        lines.push_back(name + ": " + value);
    }
    // Here that form is wanted: "Expect:" without a value, for instance, stops libcurl from adding
    // its own Expect header to a larger body.
    for (std::string_view own : {"Accept", "Content-Type", "Expect"}) {
        if (!HasHeader(lines, own)) lines.push_back(std::string(own) + ":");
    }
    curl_slist* list = nullptr;
    for (const std::string& line : lines) {
        // On failure the append returns null and leaves the old list intact; going through next
        // keeps that list reachable, so it is still freed.
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) {
            *ok = false;
            break;
        }
        list = next;
    }
    return Slist(list);
}

// How far the exchange got decides. The same timeout is Read after a status line, NoResponse once
// the request had started, and Send before that. Address errors come first, whatever the progress.
HttpFailure Classify(CURLcode code, const Exchange& exchange) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return HttpFailure::BadUrl;
    default:
        break;
    }
    if (exchange.replyStarted) return HttpFailure::Read;
    if (exchange.requestStarted) {
        switch (code) {
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_PARTIAL_FILE:
        case CURLE_WEIRD_SERVER_REPLY:
            return HttpFailure::NoResponse;
        default:
            break;
        }
    }
    return HttpFailure::Send;
}

// The options of the exchange on the transfer; false when libcurl refused one.
bool SetOptions(CURL* easy, const HttpCall& call, const HttpEngine::Impl& impl, bool cookieStore,
                Exchange& exchange) {
    // One refused option sets this to false but does not end the setup; the caller gets the sum of
    // all steps.
    bool ok = true;
    exchange.headers = BuildHeaderList(call, &ok);
    auto set = [&](CURLoption option, auto value) {
        if (curl_easy_setopt(easy, option, value) != CURLE_OK) ok = false;
    };
    set(CURLOPT_ERRORBUFFER, exchange.errorBuffer);
    set(CURLOPT_URL, call.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // HTTP/2 would send lower-case header names; the cookie rules need the
    // names as the server wrote them.
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, call.followRedirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, 10L);
    if (!impl.trust.Configure(easy)) ok = false;
    // A proxy named in the call takes precedence over the engine's.
    const std::string& proxy = call.proxy.empty() ? impl.options.proxy : call.proxy;
    set(CURLOPT_PROXY, proxy.c_str());   // "" also ignores proxy variables of the environment
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Credentials are set only when there is a proxy and both parts are given; a user name without
    // a password is left out. The server's login below follows the same rule for its two parts.
    if (!proxy.empty() && !call.proxyUser.empty() && !call.proxyPassword.empty()) {
        set(CURLOPT_PROXYUSERNAME, call.proxyUser.c_str());
        set(CURLOPT_PROXYPASSWORD, call.proxyPassword.c_str());
        set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    if (!call.serverUser.empty() && !call.serverPassword.empty()) {
        set(CURLOPT_USERNAME, call.serverUser.c_str());
        set(CURLOPT_PASSWORD, call.serverPassword.c_str());
        set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    // HEAD comes first, so a body given with it is not sent.
    if (call.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (call.body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
        set(CURLOPT_POSTFIELDS, call.body->data());
        // This changes only the verb in the request line; the body is still sent as for a POST.
        // libcurl does not copy the body, so call must stay unchanged until the transfer ends.
        if (call.method != "POST") set(CURLOPT_CUSTOMREQUEST, call.method.c_str());
    } else {
        set(CURLOPT_HTTPGET, 1L);
        if (call.method != "GET") set(CURLOPT_CUSTOMREQUEST, call.method.c_str());
    }
    set(CURLOPT_HTTPHEADER, exchange.headers.get());
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&exchange));
    set(CURLOPT_PREREQFUNCTION, &OnConnected);
    set(CURLOPT_PREREQDATA, static_cast<void*>(&exchange));
    // Zero or less leaves libcurl's own values in force: its default connect timeout and no limit
    // on the whole transfer.
    if (call.timeouts.connectMs > 0) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(call.timeouts.connectMs));
    if (call.timeouts.totalMs > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(call.timeouts.totalMs));
    // Joined only when this exchange uses the store; failing to join fails the setup instead of
    // running without cookies.
    if (cookieStore && !impl.cookies.Attach(easy)) ok = false;
    return ok;
}

}  // namespace

HttpEngine::HttpEngine(HttpEngineOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
HttpEngine::~HttpEngine() = default;

const std::string& HttpEngine::SetupError() const { return impl_->setupError; }
SharedCookieStore& HttpEngine::CookieStore() const { return impl_->cookies; }
const TrustStore& HttpEngine::Trust() const { return impl_->trust; }

// A session for one exchange; its destructor returns the handles to the pool, so the next call can
// reuse an open connection.
HttpReply HttpEngine::Run(const HttpCall& call, std::stop_token stop) const {
    Session session(*this);
    return session.Run(call, std::move(stop));
}

HttpEngine::Session::Session(const HttpEngine& engine) : engine_(engine) {}
// Reaches into the engine, so a session must be gone before its engine is.
HttpEngine::Session::~Session() { engine_.impl_->GiveBack(std::move(handles_)); }

HttpReply HttpEngine::Session::Run(const HttpCall& call, std::stop_token stop) {
    // libcurl holds pointers into this object while the transfer runs, so it lives here across all
    // three steps.
    Exchange exchange;
    exchange.maxBody = engine_.impl_->options.maxBodyBytes;
    if (!Prepare(call, stop, exchange)) return std::move(exchange.reply);
    Transfer(call.timeouts, stop, exchange);
    return Finish(call, exchange);
}

// Checks the call and sets a transfer up for it; false (the reply holding
// the failure) when it cannot run.
bool HttpEngine::Session::Prepare(const HttpCall& call, const std::stop_token& stop, Exchange& exchange) {
    Impl& impl = *engine_.impl_;
    auto refuse = [&exchange](HttpFailure failure, std::string why) {
        exchange.Fail(failure, std::move(why));
        return false;
    };
    std::string why;
    if (!IsHttpUrl(call.url, &why)) return refuse(HttpFailure::BadUrl, why);
    if (!IsToken(call.method)) return refuse(HttpFailure::Setup, "bad method " + call.method);
    if (stop.stop_requested()) return refuse(HttpFailure::Stopped, "stopped");

    const bool cookieStore = call.useCookieStore && impl.cookies.Usable();
    if (handles_ && handles_->cookieStore != cookieStore) impl.GiveBack(std::move(handles_));
    if (!handles_) handles_ = impl.Borrow(cookieStore);
    if (handles_->easy) {
        if (handles_->cookieStore) impl.cookies.Detach(handles_->easy);
        curl_easy_reset(handles_->easy);   // the connections stay with the multi handle
    }
    if (!handles_->multi || !handles_->easy) return refuse(HttpFailure::Setup, "cannot create a transfer");
    if (!SetOptions(handles_->easy, call, impl, cookieStore, exchange))
        return refuse(HttpFailure::Setup, "cannot set the request options");
    if (curl_multi_add_handle(handles_->multi, handles_->easy) != CURLM_OK)
        return refuse(HttpFailure::Setup, "cannot start the transfer");
    return true;
}

// Drives the transfer until libcurl is done with it, the stop token is
// triggered, or it made no progress for longer than the call allows.
void HttpEngine::Session::Transfer(const HttpTimeouts& timeouts, const std::stop_token& stop, Exchange& exchange) {
    CURLM* multi = handles_->multi;
    CURL* easy = handles_->easy;
    // A stop wakes the poll below at once, whatever it waits for.
    std::stop_callback onStop(stop, [&] {
        // The flag is set before the wakeup, so the loop sees it when the poll returns. If the
        // stop came earlier, this runs at once, during construction. Leaving Transfer waits for a
        // running callback, so neither exchange nor multi is used too late.
        exchange.stopped = true;
        curl_multi_wakeup(multi);
    });
    bool finished = false;
    for (;;) {
        if (exchange.stopped) return;
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            // The multi interface has its own error type; this stands in for it so that Finish
            // sees a failure.
            exchange.result = CURLE_FAILED_INIT;
            return;
        }
        int queued = 0;
        // The queue is read until empty. A message is valid only until the next read, so its
        // result is copied at once.
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                exchange.result = message->data.result;
                finished = true;
            }
        }
        if (finished || exchange.stopped) return;
        // The longest wait for one round. Before the request starts no idle limit applies here;
        // connecting is bounded by libcurl's connect timeout.
        int waitMs = 1000;
        if (exchange.requestStarted) {
            // The send limit applies while the upload size is known and not yet reached; after
            // that, or without a body, the receive limit does.
            const bool sending = exchange.upTotal > 0 && exchange.lastUp < exchange.upTotal;
            const int idleMs = sending ? timeouts.sendMs : timeouts.receiveMs;
            if (idleMs > 0) {
                const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          Clock::now() - exchange.lastProgress).count();
                if (idle >= idleMs) {
                    exchange.idleTimeout = true;
                    return;
                }
                // Shortens the wait to what is left: with a limit of 30000 ms and 29400 ms idle,
                // the poll lasts at most 600 ms, so the timeout is noticed on time.
                waitMs = static_cast<int>(std::min<long long>(waitMs, idleMs - idle));
            }
        }
        // Returns early on network activity or a wakeup; either way the loop checks everything
        // again.
        curl_multi_poll(multi, nullptr, 0, std::max(waitMs, 1), nullptr);
    }
}

// Reads what the transfer left, hands the connection back to the cache,
// saves the cookie store and names the failure, if any.
HttpReply HttpEngine::Session::Finish(const HttpCall& call, Exchange& exchange) {
    CURL* easy = handles_->easy;
    HttpReply& reply = exchange.reply;
    long status = 0;
    // Without a reply the code stays 0, and so does reply.status. The address below belongs to the
    // handle and is copied while that is still unchanged.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    reply.status = static_cast<int>(status);
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        reply.effectiveUrl = effective;
    // Only the transfer leaves; the multi handle keeps the connection for the next one.
    curl_multi_remove_handle(handles_->multi, easy);
    // Done before the failures are sorted out, so cookies received in a failed exchange or on the
    // way through redirects are saved too.
    if (call.useCookieStore) engine_.impl_->cookies.Save();

    // The exchange's own flags go before libcurl's code: a stop or an idle timeout leaves result
    // at CURLE_OK and would pass for success, and an oversized reply would show only as a write
    // error. A stop wins even if the transfer finished in the same round.
    if (exchange.stopped) return exchange.Fail(HttpFailure::Stopped, "stopped");
    if (exchange.tooLarge) {
        return exchange.Fail(HttpFailure::Read, "reply larger than " + std::to_string(exchange.maxBody) + " bytes");
    }
    if (exchange.idleTimeout) {
        return exchange.Fail(exchange.replyStarted ? HttpFailure::Read : HttpFailure::NoResponse, "timed out");
    }
    if (exchange.result != CURLE_OK) {
        std::string text = curl_easy_strerror(exchange.result);
        if (exchange.errorBuffer[0]) text += std::string(": ") + exchange.errorBuffer;
        return exchange.Fail(Classify(exchange.result, exchange), text);
    }
    // A 404 or 500 also ends here without a failure; judging the status is left to the caller, as
    // DownloadBytes does.
    return std::move(reply);
}

// "A: 1\r\n\r\nB: 2" gives two lines: the gap at 6 has no length and is skipped, and the last line
// ends at the block's end, 12. Then start is 14, past the size, and the loop stops.
std::vector<std::string> SplitHeaderLines(std::string_view block) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= block.size()) {
        std::size_t end = block.find("\r\n", start);
        if (end == std::string_view::npos) end = block.size();
        if (end > start) lines.emplace_back(block.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace kestrin::net
