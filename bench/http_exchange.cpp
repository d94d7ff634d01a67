// CPU of one HTTPS exchange on a kept-alive connection to kestrin-sim: bare
// libcurl, the engine reusing one session, the engine with a session per
// exchange as the request objects use it, and OpenSSL alone on a blocking
// socket (no HTTP library). Each runs hot (argument 0) and with 1 or 20 ms of
// sleep before every exchange, as a bot's exchanges come: caches and the
// scheduler are cold then.
// Only this process's CPU is counted; the simulator runs in its own.
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/http_engine.h"
#include "support/sim_process.h"

namespace {

using kestrin::testing::SimProcess;

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct Rig {
    SimProcess sim;
    std::string url;
    Rig() {
        if (!sim.Start()) throw std::runtime_error(sim.Error());
        url = sim.Url("wx2.kestrin.localhost", "/_sim/fault");
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

// Before each exchange, the pause the benchmark's argument names (ms), left out
// of the time measured.
void Pause(benchmark::State& state) {
    if (state.range(0) <= 0) return;
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    state.ResumeTiming();
}

// Hot (back to back) until the CPU time adds up, then a fixed number of
// exchanges after 1 and after 20 ms of sleep.
void Register(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
}
#define EXCHANGE_BENCHMARK(name)                                \
    BENCHMARK(name)->Arg(0)->MinTime(2.0)->Apply(Register);     \
    BENCHMARK(name)->Arg(1)->Arg(20)->Iterations(500)->Apply(Register)

void BM_BareCurl(benchmark::State& state) {
    Rig& rig = TheRig();
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_CAINFO, rig.sim.CaFile().c_str());
    curl_easy_setopt(curl, CURLOPT_URL, rig.url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        Pause(state);
        body.clear();
        if (curl_easy_perform(curl) != CURLE_OK) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    curl_easy_cleanup(curl);
}
EXCHANGE_BENCHMARK(BM_BareCurl);

kestrin::net::HttpCall Call(const Rig& rig) {
    kestrin::net::HttpCall call;
    call.url = rig.url;
    call.headerLines = {"Accept: application/json, text/plain, */*", "Referer: https://wx2.kestrin.localhost/",
                        "User-Agent: Mozilla/5.0", "Cookie: wxuin=1; wxsid=abc; webwx_data_ticket=xyz"};
    call.timeouts = {10000, 10000, 10000, 0};
    return call;
}

void BM_EngineOneSession(benchmark::State& state) {
    Rig& rig = TheRig();
    kestrin::net::HttpEngine engine({.extraCaFile = rig.sim.CaFile()});
    const kestrin::net::HttpCall call = Call(rig);
    kestrin::net::HttpEngine::Session session(engine);
    for (auto _ : state) {
        Pause(state);
        if (!session.Run(call).Ok()) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}
EXCHANGE_BENCHMARK(BM_EngineOneSession);

void BM_EngineSessionPerExchange(benchmark::State& state) {
    Rig& rig = TheRig();
    kestrin::net::HttpEngine engine({.extraCaFile = rig.sim.CaFile()});
    const kestrin::net::HttpCall call = Call(rig);
    for (auto _ : state) {
        Pause(state);
        if (!engine.Run(call).Ok()) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}
EXCHANGE_BENCHMARK(BM_EngineSessionPerExchange);

// The same exchange with OpenSSL alone on a blocking socket: what the
// transport costs with no HTTP library at all.
class RawTls {
public:
    explicit RawTls(const Rig& rig) {
        context_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(context_, rig.sim.CaFile().c_str(), nullptr);
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(rig.sim.Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect");
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, socket_);
        SSL_set_tlsext_host_name(ssl_, "wx2.kestrin.localhost");
        SSL_set1_host(ssl_, "wx2.kestrin.localhost");
        if (SSL_connect(ssl_) != 1) throw std::runtime_error("handshake");
        request_ = "GET /_sim/fault HTTP/1.1\r\nHost: wx2.kestrin.localhost:" + std::to_string(rig.sim.Port()) +
                   "\r\nAccept: */*\r\n\r\n";
    }
    ~RawTls() {
        SSL_free(ssl_);
        ::close(socket_);
        SSL_CTX_free(context_);
    }
    bool Exchange() {
        if (SSL_write(ssl_, request_.data(), static_cast<int>(request_.size())) <= 0) return false;
        reply_.clear();
        std::size_t headerEnd = std::string::npos, length = 0;
        char buffer[16384];
        while (headerEnd == std::string::npos || reply_.size() < headerEnd + 4 + length) {
            const int got = SSL_read(ssl_, buffer, sizeof buffer);
            if (got <= 0) return false;
            reply_.append(buffer, static_cast<std::size_t>(got));
            if (headerEnd == std::string::npos && (headerEnd = reply_.find("\r\n\r\n")) != std::string::npos) {
                const std::size_t at = reply_.find("Content-Length: ");
                if (at == std::string::npos || at > headerEnd) return false;
                length = std::stoul(reply_.substr(at + 16));
            }
        }
        return true;
    }

private:
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    int socket_ = -1;
    std::string request_, reply_;
};

void BM_RawTls(benchmark::State& state) {
    RawTls tls(TheRig());
    for (auto _ : state) {
        Pause(state);
        if (!tls.Exchange()) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}
EXCHANGE_BENCHMARK(BM_RawTls);

}  // namespace
