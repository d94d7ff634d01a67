#include "net/http_engine.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "data/text.h"
#include "net/shared_cookie_store.h"

namespace kestrin::net {

using Clock = std::chrono::steady_clock;

struct HttpEngine::Session::Handles {
    CURLM* multi = nullptr;      // holds the open connections between exchanges
    CURL* easy = nullptr;
    bool cookieStore = false;    // used with the shared cookie store: serves only such exchanges
    ~Handles() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }
};

class HttpEngine::Impl {
public:
    using Handles = HttpEngine::Session::Handles;

    explicit Impl(HttpEngineOptions opts) : options(std::move(opts)) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        LoadExtraCa();
        BuildTrustStore();
        cookies = std::make_unique<SharedCookieStore>(options.cookieStoreFile, options.cookieSeal,
                                                      [this](const std::string& problem) { AddProblem(problem); });
    }

    ~Impl() {
        for (auto& pool : idleHandles) pool.clear();   // before the share they may point to
        cookies.reset();
        for (X509* cert : extraCerts) X509_free(cert);
        if (trustStore) X509_STORE_free(trustStore);
        curl_global_cleanup();
    }

    // A transfer with its connection cache, of the given kind: one that went
    // through the shared cookie store never serves an exchange without it.
    std::unique_ptr<Handles> Borrow(bool cookieStore) {
        {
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
        handles->multi = curl_multi_init();
        handles->easy = curl_easy_init();
        return handles;
    }

    void GiveBack(std::unique_ptr<Handles> handles) {
        if (!handles || !handles->multi || !handles->easy) return;
        std::lock_guard lock(poolMutex);
        auto& pool = idleHandles[handles->cookieStore ? 1 : 0];
        // More than this many idle at once only after a burst; those close.
        if (pool.size() < kMaxIdleHandles) pool.push_back(std::move(handles));
    }

    HttpEngineOptions options;
    std::string setupError;
    std::vector<X509*> extraCerts;
    // The system's CAs (where libcurl was built to look) and the extra CA,
    // read once and shared by every TLS connection of the engine.
    X509_STORE* trustStore = nullptr;
    std::unique_ptr<SharedCookieStore> cookies;

private:
    static constexpr std::size_t kMaxIdleHandles = 8;
    std::mutex poolMutex;
    std::array<std::vector<std::unique_ptr<Handles>>, 2> idleHandles;

    // libcurl would read the CA files for every new connection, milliseconds
    // of CPU each time; the engine sets its store up once.
    void BuildTrustStore() {
        trustStore = X509_STORE_new();
        if (!trustStore) {
            AddProblem("cannot create the certificate store");
            return;
        }
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        const char* bundle = info && info->age >= CURLVERSION_NINTH ? info->cainfo : nullptr;
        const char* directory = info && info->age >= CURLVERSION_NINTH ? info->capath : nullptr;
        std::error_code error;
        if (directory && std::filesystem::is_directory(directory, error)) {
            // The hashed directory holds the same CAs as the bundle; its
            // certificates are read only when a chain needs one, which keeps
            // some 140 parsed certificates (about 2 MB) out of memory.
            X509_STORE_load_path(trustStore, directory);
        } else if (bundle) {
            // Without the bundle (no ca-certificates) public hosts fail their
            // verification, as they did when libcurl read the file.
            X509_STORE_load_file(trustStore, bundle);
        }
        for (X509* cert : extraCerts) X509_STORE_add_cert(trustStore, cert);
        // The flags libcurl gives the store it builds itself.
        X509_STORE_set_flags(trustStore, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    }

    void LoadExtraCa() {
        if (options.extraCaFile.empty()) return;
        FILE* file = std::fopen(options.extraCaFile.c_str(), "rb");
        if (!file) {
            setupError = "cannot read the extra CA file " + options.extraCaFile.string();
            return;
        }
        while (X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr)) extraCerts.push_back(cert);
        std::fclose(file);
        if (extraCerts.empty()) setupError = "no certificate in the extra CA file " + options.extraCaFile.string();
    }

    void AddProblem(const std::string& problem) {
        if (!setupError.empty()) setupError += "; ";
        setupError += problem;
    }
};

namespace {

// What one exchange collects while it runs.
struct Exchange {
    const HttpCall* call = nullptr;
    std::size_t maxBody = 0;
    HttpReply reply;
    bool tooLarge = false;
    bool requestStarted = false;   // connected and about to send
    bool replyStarted = false;     // a status line arrived
    Clock::time_point lastProgress = Clock::now();
    curl_off_t lastDown = 0, lastUp = 0, upTotal = 0;
};

constexpr std::size_t kMaxHeaderBytes = 1024 * 1024;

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
    if (exchange->reply.body.size() + bytes > exchange->maxBody) {
        exchange->tooLarge = true;
        return 0;
    }
    exchange->reply.body.append(data, bytes);
    return bytes;
}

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

int OnConnected(void* user, char*, char*, int, int) {
    auto* exchange = static_cast<Exchange*>(user);
    exchange->requestStarted = true;
    exchange->lastProgress = Clock::now();
    return CURL_PREREQFUNC_OK;
}

CURLcode OnSslContext(CURL*, void* context, void* user) {
    auto* impl = static_cast<HttpEngine::Impl*>(user);
    if (!impl->trustStore) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), impl->trustStore);
    return CURLE_OK;
}

bool IsToken(std::string_view method) {
    if (method.empty() || method.size() > 20) return false;
    return std::all_of(method.begin(), method.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The scheme is checked here as well as by the protocol list, so a refused
// address fails before anything is opened.
bool IsHttpUrl(const std::string& url, std::string* why) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        *why = "malformed address";
        return false;
    }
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
            if (c != '\r' && c != '\n' && c != '\0') line += c;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Trim(line.substr(0, colon));
        const std::string value = Trim(line.substr(colon + 1));
        if (name.empty() || value.empty()) continue;
        // libcurl states the length of the body it really sends.
        if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding")) continue;
        lines.push_back(name + ": " + value);
    }
    for (std::string_view own : {"Accept", "Content-Type", "Expect"}) {
        if (!HasHeader(lines, own)) lines.push_back(std::string(own) + ":");
    }
    curl_slist* list = nullptr;
    for (const std::string& line : lines) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) {
            *ok = false;
            break;
        }
        list = next;
    }
    return Slist(list);
}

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

}  // namespace

HttpEngine::HttpEngine(HttpEngineOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
HttpEngine::~HttpEngine() = default;

const std::string& HttpEngine::SetupError() const { return impl_->setupError; }
const HttpEngineOptions& HttpEngine::Options() const { return impl_->options; }
bool HttpEngine::SaveCookies() const { return impl_->cookies->Save(); }
std::vector<StoredCookie> HttpEngine::Cookies() const { return impl_->cookies->Cookies(); }

bool HttpEngine::SetCookie(const StoredCookie& cookie) const {
    if (cookie.domain.empty() || cookie.name.empty()) return false;
    StoredCookie clean = cookie;
    // The file's line format has no room for these; a cookie holding them is refused.
    for (const std::string* field : {&clean.domain, &clean.path, &clean.name, &clean.value})
        if (field->find_first_of("\t\r\n") != std::string::npos) return false;
    if (!impl_->cookies->AddLine(FormatCookieLine(clean))) return false;
    return impl_->cookies->Save();
}

bool HttpEngine::RemoveCookie(const StoredCookie& cookie) const {
    StoredCookie gone = cookie;
    gone.expires = 1;   // long past: libcurl drops it
    gone.value.clear();
    return SetCookie(gone);
}

bool HttpEngine::ReloadCookies() const { return impl_->cookies->Reload(); }
bool HttpEngine::ChainFromExtraCa(const std::vector<std::string>& derChain, std::string_view host) const {
    if (impl_->extraCerts.empty() || derChain.empty() || host.empty()) return false;
    std::vector<X509*> parsed;
    for (const std::string& der : derChain) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        X509* cert = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
        if (!cert) break;
        parsed.push_back(cert);
    }
    bool ok = parsed.size() == derChain.size();
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    ok = ok && store && context && untrusted;
    for (X509* ca : impl_->extraCerts) ok = ok && X509_STORE_add_cert(store, ca) == 1;
    for (std::size_t i = 1; ok && i < parsed.size(); ++i) ok = sk_X509_push(untrusted, parsed[i]) > 0;
    ok = ok && X509_STORE_CTX_init(context, store, parsed[0], untrusted) == 1;
    ok = ok && X509_verify_cert(context) == 1;
    const std::string name(host);
    ok = ok && X509_check_host(parsed[0], name.data(), name.size(), 0, nullptr) == 1;
    if (untrusted) sk_X509_free(untrusted);
    if (context) X509_STORE_CTX_free(context);
    if (store) X509_STORE_free(store);
    for (X509* cert : parsed) X509_free(cert);
    return ok;
}

int HttpEngine::SubscribeCookies(std::function<void()> observer) const { return impl_->cookies->Subscribe(std::move(observer)); }
void HttpEngine::UnsubscribeCookies(int handle) const { impl_->cookies->Unsubscribe(handle); }

HttpReply HttpEngine::Run(const HttpCall& call, std::stop_token stop) const {
    Session session(*this);
    return session.Run(call, std::move(stop));
}

HttpEngine::Session::Session(const HttpEngine& engine) : engine_(engine) {}
HttpEngine::Session::~Session() { engine_.impl_->GiveBack(std::move(handles_)); }

HttpReply HttpEngine::Session::Run(const HttpCall& call, std::stop_token stop) {
    Impl& impl = *engine_.impl_;
    Exchange exchange;
    exchange.call = &call;
    exchange.maxBody = impl.options.maxBodyBytes;
    HttpReply& reply = exchange.reply;
    auto fail = [&](HttpFailure failure, std::string why) {
        reply.failure = failure;
        reply.errorText = std::move(why);
        return std::move(reply);
    };

    std::string why;
    if (!IsHttpUrl(call.url, &why)) return fail(HttpFailure::BadUrl, why);
    if (!IsToken(call.method)) return fail(HttpFailure::Setup, "bad method " + call.method);
    if (stop.stop_requested()) return fail(HttpFailure::Stopped, "stopped");

    const bool cookieStore = call.useCookieStore && impl.cookies->Share();
    if (handles_ && handles_->cookieStore != cookieStore) impl.GiveBack(std::move(handles_));
    if (!handles_) handles_ = impl.Borrow(cookieStore);
    if (handles_->easy) curl_easy_reset(handles_->easy);   // the connections stay with the multi handle
    CURLM* multi = handles_->multi;
    CURL* easy = handles_->easy;
    if (!multi || !easy) return fail(HttpFailure::Setup, "cannot create a transfer");

    bool ok = true;
    Slist headers = BuildHeaderList(call, &ok);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    auto set = [&](CURLoption option, auto value) {
        if (curl_easy_setopt(easy, option, value) != CURLE_OK) ok = false;
    };
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_URL, call.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // HTTP/2 would send lower-case header names; the cookie rules need the
    // names as the server wrote them.
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, call.followRedirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // The engine's store replaces libcurl's own reading of the CA files.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&impl));
    const std::string& proxy = call.proxy.empty() ? impl.options.proxy : call.proxy;
    set(CURLOPT_PROXY, proxy.c_str());   // "" also ignores proxy variables of the environment
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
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
    if (call.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (call.body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
        set(CURLOPT_POSTFIELDS, call.body->data());
        if (call.method != "POST") set(CURLOPT_CUSTOMREQUEST, call.method.c_str());
    } else {
        set(CURLOPT_HTTPGET, 1L);
        if (call.method != "GET") set(CURLOPT_CUSTOMREQUEST, call.method.c_str());
    }
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&exchange));
    set(CURLOPT_PREREQFUNCTION, &OnConnected);
    set(CURLOPT_PREREQDATA, static_cast<void*>(&exchange));
    if (call.timeouts.connectMs > 0) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(call.timeouts.connectMs));
    if (call.timeouts.totalMs > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(call.timeouts.totalMs));
    if (cookieStore) {
        set(CURLOPT_SHARE, impl.cookies->Share());
        set(CURLOPT_COOKIEFILE, "");   // switches the cookie engine on; the store is loaded already
    }
    if (!ok) return fail(HttpFailure::Setup, "cannot set the request options");

    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return fail(HttpFailure::Setup, "cannot start the transfer");

    std::atomic<bool> stopped{false};
    CURLcode result = CURLE_OK;
    bool finished = false;
    bool idleTimeout = false;
    {
        // A stop wakes the poll below at once, whatever it waits for.
        std::stop_callback onStop(stop, [&] {
            stopped = true;
            curl_multi_wakeup(multi);
        });
        for (;;) {
            if (stopped) break;
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                finished = true;
                break;
            }
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    result = message->data.result;
                    finished = true;
                }
            }
            if (finished || stopped) break;
            int waitMs = 1000;
            if (exchange.requestStarted) {
                const bool sending = exchange.upTotal > 0 && exchange.lastUp < exchange.upTotal;
                const int idleMs = sending ? call.timeouts.sendMs : call.timeouts.receiveMs;
                if (idleMs > 0) {
                    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          Clock::now() - exchange.lastProgress).count();
                    if (idle >= idleMs) {
                        idleTimeout = true;
                        break;
                    }
                    waitMs = static_cast<int>(std::min<long long>(waitMs, idleMs - idle));
                }
            }
            curl_multi_poll(multi, nullptr, 0, std::max(waitMs, 1), nullptr);
        }
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    reply.status = static_cast<int>(status);
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        reply.effectiveUrl = effective;
    curl_multi_remove_handle(multi, easy);
    if (call.useCookieStore) impl.cookies->Save();

    if (stopped) return fail(HttpFailure::Stopped, "stopped");
    if (exchange.tooLarge) {
        return fail(HttpFailure::Read, "reply larger than " + std::to_string(exchange.maxBody) + " bytes");
    }
    if (idleTimeout) {
        return fail(exchange.replyStarted ? HttpFailure::Read : HttpFailure::NoResponse, "timed out");
    }
    if (result != CURLE_OK) {
        std::string text = curl_easy_strerror(result);
        if (errorBuffer[0]) text += std::string(": ") + errorBuffer;
        return fail(Classify(result, exchange), text);
    }
    return std::move(reply);
}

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
