#pragma once
// A scripted WeChat web server on loopback: each path answers from its own
// queue of replies (the last one repeats), and every request is recorded as
// it arrived. Used where a test needs replies the simulator does not give on
// demand (eleven 1101s in a row, a one-line send reply, a 100 MB body...).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/certificates.h"
#include "core/server.h"
#include "data/clock.h"
#include "net/http_engine.h"
#include "platform/secret_seal.h"
#include "support/temp_dir.h"
#include "wechat/web_wx_client.h"

namespace kestrin::wechat {

// The line breaks matter: SendSucceeded accepts this layout and refuses the same JSON written on
// one line.
inline constexpr const char* kSendOk =
        "{\n\"BaseResponse\": {\n\"Ret\": 0,\n\"ErrMsg\": \"\"\n}\n,\n\"MsgID\": \"5185683451658735410\",\n"
        "\"LocalID\": \"14800000000001234\"\n}";

class FakeWxServer {
public:
    // Tests fill this by position, as in {200, {}, "", true}, so the order of the fields must
    // stay.
    struct Reply {
        int status = 200;
        std::vector<sim::Header> headers;
        std::string body;
        bool hold = false;  // never answered (until the server stops)
    };

    explicit FakeWxServer(const std::filesystem::path& dir) {
        std::vector<std::string> names;
        // The certificate is made for these names. A host used by the client but absent here would
        // fail the name check of TLS.
        for (const char* n : {"wx", "wx2", "login.wx", "login.weixin", "webpush.wx", "webpush.wx2", "file.wx",
                              "file.wx2"})
            names.push_back(std::string(n) + ".kestrin.localhost");
        std::string error;
        auto files = sim::CreateCertificates(dir, names, &error);
        EXPECT_TRUE(files) << error;
        ca_ = files->caCert;
        sim::ServerOptions options;
        options.certFile = files->serverCert;
        options.keyFile = files->serverKey;
        // Created in the constructor body, when the mutex and the maps that Answer uses already
        // exist. The handler keeps this pointer, so the object must stay where it is.
        server_ = std::make_unique<sim::Server>(
                options, [this](const sim::Request& r, const sim::ResponderPtr& responder) { Answer(r, responder); });
        EXPECT_TRUE(server_->Start(&error)) << error;
    }
    // Stops the server before any member is destroyed. As server_ is declared ahead of the mutex
    // and the queues, it would otherwise outlive what its handler uses.
    ~FakeWxServer() { server_->Stop(); }

    std::string Host(const std::string& name) const {
        return name + ".kestrin.localhost:" + std::to_string(server_->HttpsPort());
    }
    // With a pace that never holds a send back and learns none (the fixtures'
    // clock stands still, so every send would count as within the minute).
    WebWxEndpoints Endpoints() const {
        WebWxEndpoints endpoints{Host("wx"),         Host("wx2"),        Host("login.wx"),
                                 Host("login.weixin"), Host("webpush.wx"), Host("webpush.wx2")};
        // A send that keeps failing is given up after three quick tries.
        endpoints.sendPace = {.sendsPerMinute = 1e6,
                              .burst = 1000000,
                              .firstPause = std::chrono::milliseconds(1),
                              .giveUpTries = 3,
                              .giveUpAfter = std::chrono::milliseconds(0),
                              .retryPause = std::chrono::milliseconds(1),
                              .learnWindow = std::chrono::milliseconds(0)};
        return endpoints;
    }
    const std::filesystem::path& Ca() const { return ca_; }

    // Replies for a path, in order; the last one answers every later request.
    void Script(const std::string& path, std::vector<Reply> replies) {
        // Tests may change a script while requests are coming in. The new queue replaces the old
        // one, unread replies included.
        std::lock_guard lock(mutex_);
        scripts_[path] = std::deque<Reply>(replies.begin(), replies.end());
    }
    void Script(const std::string& path, Reply reply) { Script(path, std::vector<Reply>{std::move(reply)}); }
    void Script(const std::string& path, std::string body) { Script(path, Reply{200, {}, std::move(body)}); }

    // Returns copies in order of arrival, counted from the server's start. An empty path gives all
    // requests, and any other must match exactly, without the query.
    std::vector<sim::Request> Seen(const std::string& path = {}) {
        std::lock_guard lock(mutex_);
        std::vector<sim::Request> out;
        for (const auto& r : seen_)
            if (path.empty() || r.Path() == path) out.push_back(r);
        return out;
    }
    // Waits until count requests for path have arrived.
    bool WaitSeen(const std::string& path, std::size_t count) {
        std::unique_lock lock(mutex_);
        // Gives up after 20 seconds and returns false. The count covers the whole life of the
        // server, so it returns at once if enough requests came earlier.
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            std::size_t n = 0;
            for (const auto& r : seen_) n += r.Path() == path;
            return n >= count;
        });
    }

    static std::vector<std::string> HeaderLines(const sim::Request& request) {
        std::vector<std::string> lines;
        for (const auto& h : request.headers) lines.push_back(h.name + ": " + h.value);
        return lines;
    }

private:
    void Answer(const sim::Request& request, const sim::ResponderPtr& responder) {
        // The answer for a path without a script.
        Reply reply{404, {}, "no script"};
        {
            std::lock_guard lock(mutex_);
            // Recorded before the reply goes out, so a test that has its answer is sure to find
            // the request in Seen.
            seen_.push_back(request);
            changed_.notify_all();
            auto it = scripts_.find(request.Path());
            if (it != scripts_.end() && !it->second.empty()) {
                reply = it->second.front();
                // The last reply is never removed: a script of A and B answers A, B, B and so on.
                if (it->second.size() > 1) it->second.pop_front();
            }
            if (reply.hold) {
                // Keeping the responder leaves the request open without an answer, and returning
                // here skips the Send below.
                held_.push_back(responder);
                return;
            }
        }
        // Sent after the lock is released, so a slow connection does not block other requests or
        // the test's own calls.
        responder->Send({reply.status, reply.headers, reply.body});
    }

    std::filesystem::path ca_;
    std::unique_ptr<sim::Server> server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::deque<Reply>> scripts_;
    std::vector<sim::Request> seen_;
    std::vector<sim::ResponderPtr> held_;
};

// A client wired to a FakeWxServer, with its own data directory and seal key.
struct FakeWxFixture : ::testing::Test {
    FakeWxFixture()
        : server(dir / "certs"),
          engine(EngineOptions(server.Ca())),
          seal(dir.Path() / "seal.key"),
          clock(ManualClock::AtUnixMilliseconds(1543651200123)),
          client(engine, server.Endpoints(), seal, dir.Path(), clock) {
        // A failing request is asked again after milliseconds, not seconds.
        client.SetBackoffPolicy({.first = std::chrono::milliseconds(1), .longest = std::chrono::milliseconds(4)});
    }

    static net::HttpEngineOptions EngineOptions(const std::filesystem::path& ca) {
        net::HttpEngineOptions options;
        options.extraCaFile = ca;
        return options;
    }

    // Logs in through the scripted login pages; the session is on wx2.
    void LogIn() { LogIn(client); }
    // Takes the client as a parameter, so a test can log in one of its own against the same
    // server.
    void LogIn(WebWxClient& client) {
        server.Script("/", Answer({{"Set-Cookie", "MM_WX_NOTIFY_STATE=1; Path=/"}}, "<html></html>"));
        // The same uuid returns in the picture's path below and in the redirect address, so the
        // three must be changed together.
        server.Script("/jslogin", "window.QRLogin.code = 200; window.QRLogin.uuid = \"gZxzb0bBMw==\";");
        server.Script("/qrcode/gZxzb0bBMw==", Answer({{"Content-Type", "image/png"}}, "\x89PNG-picture"));
        // Code 200 confirms the login at the first poll, and the redirect address moves the
        // session to wx2.
        server.Script("/cgi-bin/mmwebwx-bin/login",
                      "window.code=200;\nwindow.redirect_uri=\"https://" + server.Host("wx2") +
                              "/cgi-bin/mmwebwx-bin/webwxnewloginpage?ticket=A8q@qrticket_0&uuid=gZxzb0bBMw==&lang="
                              "zh_CN&scan=1479978616\";");
        // The tickets stand in the body and cookies of the redirect itself, so they must be read
        // from this reply. Only wxuin names a Domain; the other cookies belong to the host that
        // set them.
        server.Script("/cgi-bin/mmwebwx-bin/webwxnewloginpage",
                      {FakeWxServer::Reply{301,
                             {{"Location", "https://" + server.Host("wx2") + "/"},
                              {"Set-Cookie", "wxuin=2100000000; Domain=.kestrin.localhost; Path=/"},
                              {"Set-Cookie", "wxsid=VD8zLWHuIf1ik6Iy; Path=/"},
                              {"Set-Cookie", "webwx_data_ticket=gSf3Bq9d0bAAAA; Path=/"},
                              {"Set-Cookie", "webwx_auth_ticket=auth+1; Path=/"}},
                             "<error><ret>0</ret><message></message><skey>@crypt_14ae1b12_b73b</skey><wxsid>"
                             "VD8zLWHuIf1ik6Iy</wxsid><wxuin>2100000000</wxuin><pass_ticket>xBeLm5Y%2BMq4n6Ty9r5jV1G"
                             "</pass_ticket><isgrayscale>1</isgrayscale></error>"}});
        // The order is fixed: the QR code gives the uuid to poll with, the poll gives the redirect
        // address, that page gives the tickets, and init needs the tickets.
        ASSERT_FALSE(client.GetLoginQrCode().value.empty());
        ASSERT_EQ(client.PollLogin().value.state, LoginState::Confirmed);
        ASSERT_TRUE(client.FetchTickets());
        ScriptInit("@me");
        ASSERT_EQ(client.InitSession().value.nickName, "小店🌸");
    }

    // Its two pairs become the sync key "1_651234567|1000_1543651200", which other tests compare
    // with. The user name decides which messages count as the account's own.
    void ScriptInit(const std::string& userName) {
        server.Script("/cgi-bin/mmwebwx-bin/webwxinit",
                      "{\n\"BaseResponse\": {\n\"Ret\": 0,\n\"ErrMsg\": \"\"\n}\n,\n\"User\": {\n\"UserName\": \"" +
                              userName +
                              "\",\n\"NickName\": \"小店🌸\",\n\"Signature\": \"\"\n}\n,\n\"SyncKey\": {\n\"Count\": 2,\n"
                              "\"List\": [{\"Key\": 1, \"Val\": 651234567}, {\"Key\": 1000, \"Val\": 1543651200}]\n}\n,\n"
                              "\"ClientVersion\": 637863984\n}");
    }

    // A reply with status 200 and headers, for pages that must set a cookie or a content type.
    static FakeWxServer::Reply Answer(std::vector<sim::Header> headers, std::string body) {
        return {200, std::move(headers), std::move(body)};
    }

    // Members are built in this order whatever the constructor's list says, and each one needs
    // some of those above it. The reverse order on destruction ends the client before the server.
    testing::TempDir dir;
    FakeWxServer server;
    net::HttpEngine engine;
    platform::SecretSeal seal;
    ManualClock clock;
    WebWxClient client;
};

}  // namespace kestrin::wechat
