#pragma once
// What every simulated service shares: the state directory, the ports, the host
// names and registrations written to config.ini, a clock and the timer thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "timers.h"

namespace kestrin::sim {

class SimContext {
public:
    // Host names, without port. Every one of them is named by the server certificate.
    static constexpr const char* kPrimaryHost = "wx.kestrin.localhost";
    static constexpr const char* kSecondHost = "wx2.kestrin.localhost";
    static constexpr const char* kLoginHost = "login.wx.kestrin.localhost";
    static constexpr const char* kQrCodeHost = "login.weixin.kestrin.localhost";
    static constexpr const char* kPushHost = "webpush.wx.kestrin.localhost";
    static constexpr const char* kPushHost2 = "webpush.wx2.kestrin.localhost";
    static constexpr const char* kFileHost = "file.wx.kestrin.localhost";
    static constexpr const char* kFileHost2 = "file.wx2.kestrin.localhost";
    static constexpr const char* kJinbaoHost = "jinbao.kestrin.localhost";
    static constexpr const char* kGatewayHost = "gw-api.kestrin.localhost";
    static constexpr const char* kTokenHost = "open-api.kestrin.localhost";
    static constexpr const char* kPagesHost = "pages.kestrin.localhost";
    static constexpr const char* kRedirectHost = "redirect.kestrin.localhost";
    static constexpr const char* kMobileHost = "mobile.kestrin.localhost";
    static constexpr const char* kImageHost = "img.kestrin.localhost";
    static constexpr const char* kTuringHost = "turing.kestrin.localhost";      // plain HTTP
    static constexpr const char* kShortLinkHost = "short.kestrin.localhost";    // plain HTTP
    static constexpr const char* kILinkHost = "ilink.kestrin.localhost";         // WeChat's bot API
    static constexpr const char* kILinkRedirectHost = "ilink2.kestrin.localhost";
    static constexpr const char* kILinkCdnHost = "cdn.ilink.kestrin.localhost";

    // The registration the simulated open platform accepts.
    static constexpr const char* kClientId = "kestrinsimclient0001";
    static constexpr const char* kClientSecret = "kestrinsimsecret00000000000000001";
    static constexpr const char* kShortUrlSourceKey = "3271760578";

    SimContext(std::filesystem::path stateDir, bool chatty);

    const std::filesystem::path& StateDir() const { return stateDir_; }
    std::filesystem::path ConfigFile() const { return stateDir_ / "config.ini"; }
    std::filesystem::path CaFile() const { return stateDir_ / "ca.pem"; }
    bool Chatty() const { return chatty_; }

    void SetPorts(std::uint16_t httpsPort, std::uint16_t httpPort);
    std::uint16_t HttpsPort() const { return httpsPort_.load(); }
    std::uint16_t HttpPort() const { return httpPort_.load(); }

    // "host:PORT", "https://host:PORT" and "http://host:HPORT".
    std::string HostWithPort(const std::string& host) const;
    std::string HttpsBase(const std::string& host) const;
    std::string HttpBase(const std::string& host) const;
    std::string OAuthRedirectUri() const;     // https://pages.kestrin.localhost:PORT/oauth/callback
    std::string InWindowRedirectUri() const;  // https://redirect.kestrin.localhost:PORT

    static std::vector<std::string> AllHostNames();
    // Every setting of config.ini, in the order written.
    std::vector<std::pair<std::string, std::string>> ConfigEntries() const;
    bool WriteConfig(std::string* error) const;

    // The simulated services' clock: the real one moved by a settable offset.
    std::int64_t NowMillis() const;
    std::int64_t NowSeconds() const { return NowMillis() / 1000; }
    void SetClockOffset(std::chrono::milliseconds offset) { clockOffsetMs_ = offset.count(); }

    std::string RandomDigits(std::size_t count);
    std::string RandomHex(std::size_t count);
    std::uint64_t RandomNumber(std::uint64_t low, std::uint64_t high);

    Timers& GetTimers() { return timers_; }

private:
    std::filesystem::path stateDir_;
    bool chatty_;
    // Set once the listeners are up, which is after the server threads run.
    std::atomic<std::uint16_t> httpsPort_{0}, httpPort_{0};
    std::atomic<std::int64_t> clockOffsetMs_{0};
    std::mutex randomMutex_;
    std::mt19937_64 random_;
    Timers timers_;
};

}  // namespace kestrin::sim
