/*
 * Runs a Server inside the test process and drives it with real libcurl requests over TLS and
 * plain HTTP. SetUp creates the certificates first because the server options need their file
 * names, then starts the server and only afterwards asks for its port. Each request lands in
 * Handle, which stores a copy in seen_ and picks a reply by path, while Fetch returns what the
 * client saw, so a test can compare both ends. The handler and the test body share that state
 * through mutex_. The certificate test at the end needs no server.
 */
#include "core/certificates.h"
#include "core/server.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrin::sim {
namespace {

// What the client saw of one request. A status of 0 means that no response line arrived, and body
// may hold part of a reply even when code reports an error.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// libcurl may call this several times for one reply, so it appends. Returning anything but the
// full byte count would make libcurl abort the transfer with a write error.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Makes one blocking request: a GET, or a POST when body is given. libcurl does not copy the body
// and measures it with strlen, so it must stay alive during the call and cannot contain NUL bytes.
Reply Fetch(const std::string& url, const std::filesystem::path& ca, const std::vector<std::string>& headers = {},
            const char* body = nullptr) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The server's certificate is checked against this CA file, so an https fetch succeeds only if
    // the generated chain and host name hold up.
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    // A server that never answers fails the test after 20 seconds instead of hanging it.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // The transfer reads the header list, so it can be freed only after curl_easy_perform has
    // returned.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

class ServerCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto files = CreateCertificates(dir_.Path(), {"wx.kestrin.localhost", "file.wx.kestrin.localhost"}, &error);
        ASSERT_TRUE(files) << error;
        ca_ = files->caCert;
        ServerOptions options;
        // Needed by the plain HTTP test, which expects a port other than 0.
        options.enableHttp = true;
        options.certFile = files->serverCert;
        options.keyFile = files->serverKey;
        server_ = std::make_unique<Server>(options, [this](const Request& request, const ResponderPtr& responder) {
            Handle(request, responder);
        });
        ASSERT_TRUE(server_->Start(&error)) << error;
        base_ = "https://wx.kestrin.localhost:" + std::to_string(server_->HttpsPort());
    }

    // Records first and replies afterwards, so once a client has its answer the request is already
    // in seen_. The lock is released in between because /hold takes the same mutex again, and
    // std::mutex would deadlock if its owner locked it twice.
    void Handle(const Request& request, const ResponderPtr& responder) {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(request);
        }
        const std::string path = request.Path();
        if (path == "/hold") {
            std::lock_guard lock(mutex_);
            // The responder is stored before the promise is set, so a test woken by heldReady_
            // finds held_ filled. A promise can be set only once, so a test may request /hold a
            // single time.
            held_ = responder;
            heldReady_.set_value();
        } else if (path == "/truncate") {
            // Announces a body of 1000 bytes but stops after 10.
            responder->SendTruncated({200, {{"Content-Type", "text/plain"}}, std::string(1000, 'x')}, 10);
        } else if (path == "/close") {
            responder->Close();
        } else {
            // Any other path echoes its whole target, query included, which ties each reply to its
            // request.
            responder->Send({201, {{"Set-Cookie", "a=1; Path=/"}, {"Set-Cookie", "b=2"}}, "echo " + request.target});
        }
    }

    // Returns a copy, so the caller can read it without the lock. An index with no request yet
    // makes at() throw.
    Request Seen(std::size_t index) {
        std::lock_guard lock(mutex_);
        return seen_.at(index);
    }

    kestrin::testing::TempDir dir_;
    std::filesystem::path ca_;
    std::unique_ptr<Server> server_;
    std::string base_;
    std::mutex mutex_;
    std::vector<Request> seen_;
    ResponderPtr held_;
    std::promise<void> heldReady_;
};

TEST_F(ServerCoreTest, ServesTlsWithTheGeneratedCaAndKeepsHeaderOrderAndCase) {
    Reply reply = Fetch(base_ + "/cgi-bin/x?skey=%40crypt_1&uin=7", ca_,
                        {"X-Zeta: 1", "accept-language: zh-cn", "Cookie: wxuin=7; wxsid=abc", "X-Alpha: 2"}, "a=b");
    ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.body, "echo /cgi-bin/x?skey=%40crypt_1&uin=7");

    Request request = Seen(0);
    EXPECT_TRUE(request.secure);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.Path(), "/cgi-bin/x");
    // Query values come back as they were sent: %40 is not decoded to @.
    EXPECT_EQ(request.QueryValue("skey"), "%40crypt_1");
    EXPECT_EQ(request.QueryValue("uin"), "7");
    EXPECT_EQ(request.QueryValue("missing"), "");
    EXPECT_EQ(request.HostName(), "wx.kestrin.localhost");
    // Lookup by name ignores case, although the stored headers keep the case the client used, as
    // the list below shows.
    EXPECT_EQ(request.HeaderValue("COOKIE"), "wxuin=7; wxsid=abc");
    EXPECT_EQ(request.body, "a=b");
    std::vector<std::string> custom;
    // libcurl adds headers of its own, such as Host, so only those given by the test are compared.
    for (const auto& header : request.headers)
        if (header.name.rfind("X-", 0) == 0 || header.name == "accept-language" || header.name == "Cookie")
            custom.push_back(header.name);
    EXPECT_EQ(custom, (std::vector<std::string>{"X-Zeta", "accept-language", "Cookie", "X-Alpha"}));
}

TEST_F(ServerCoreTest, AHeldReplyDoesNotBlockOtherConnections) {
    auto heldFuture = heldReady_.get_future();
    // launch::async is required. A deferred call would not run until get(), and the wait for
    // heldReady_ below would time out.
    auto longPoll = std::async(std::launch::async, [&] { return Fetch(base_ + "/hold", ca_); });
    ASSERT_EQ(heldFuture.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    Reply other = Fetch(base_ + "/other", ca_);
    EXPECT_EQ(other.code, CURLE_OK);
    EXPECT_EQ(other.body, "echo /other");
    // The long poll must still be open after the other request has been answered; otherwise this
    // would not show the two overlapping.
    EXPECT_NE(longPoll.wait_for(std::chrono::milliseconds(50)), std::future_status::ready);

    // The reply is sent from a thread other than the one that handled the request. Only the first
    // Send counts: the client gets 200 and "late", and the 500 is dropped.
    std::thread([this] {
        std::lock_guard lock(mutex_);
        held_->Send({200, {}, "late"});
        held_->Send({500, {}, "ignored"});
    }).join();
    Reply held = longPoll.get();
    EXPECT_EQ(held.code, CURLE_OK);
    EXPECT_EQ(held.status, 200);
    EXPECT_EQ(held.body, "late");
    EXPECT_TRUE(held_->Done());
}

TEST_F(ServerCoreTest, CloseAndTruncatedRepliesFailOnTheClient) {
    Reply closed = Fetch(base_ + "/close", ca_);
    EXPECT_NE(closed.code, CURLE_OK);
    // The connection ended before any status line, unlike the truncated reply, whose first ten
    // bytes do arrive before the error.
    EXPECT_EQ(closed.status, 0);

    Reply truncated = Fetch(base_ + "/truncate", ca_);
    EXPECT_NE(truncated.code, CURLE_OK);
    EXPECT_EQ(truncated.body, std::string(10, 'x'));

    // The server goes on serving after both.
    EXPECT_EQ(Fetch(base_ + "/after", ca_).body, "echo /after");
}

TEST_F(ServerCoreTest, PlainHttpPortAndLargeBodies) {
    ASSERT_NE(server_->HttpPort(), 0);
    // The body is 3,145,728 bytes, and its size on arrival is compared below to show that nothing
    // was lost.
    std::string big(3 * 1024 * 1024, 'z');  // large enough for libcurl's Expect: 100-continue
    Reply reply = Fetch("http://short.kestrin.localhost:" + std::to_string(server_->HttpPort()) + "/p", ca_, {},
                        big.c_str());
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.body, "echo /p");
    Request request = Seen(0);
    EXPECT_FALSE(request.secure);
    EXPECT_EQ(request.body.size(), big.size());
}

// Three calls on one directory show the rule: the same names reuse the server certificate, while
// an added name replaces it under the same CA, so clients that hold the CA file need no new one.
TEST(CertificatesTest, ReusesValidFilesAndRenewsWhenANameIsMissing) {
    kestrin::testing::TempDir dir;
    std::string error;
    auto first = CreateCertificates(dir.Path(), {"a.kestrin.localhost"}, &error);
    ASSERT_TRUE(first) << error;
    // The contents are kept, not just the paths, because later calls work in the same directory
    // and may overwrite the files.
    const std::string ca = kestrin::testing::ReadFileBytes(first->caCert);
    const std::string server = kestrin::testing::ReadFileBytes(first->serverCert);

    auto again = CreateCertificates(dir.Path(), {"a.kestrin.localhost"}, &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(kestrin::testing::ReadFileBytes(again->serverCert), server);

    auto wider = CreateCertificates(dir.Path(), {"a.kestrin.localhost", "b.kestrin.localhost"}, &error);
    ASSERT_TRUE(wider);
    EXPECT_EQ(kestrin::testing::ReadFileBytes(wider->caCert), ca);
    EXPECT_NE(kestrin::testing::ReadFileBytes(wider->serverCert), server);
    // Masking with group_read tests that one bit of the CA key's mode and says nothing about the
    // others.
    EXPECT_EQ(std::filesystem::status(dir / "ca-key.pem").permissions() & std::filesystem::perms::group_read,
              std::filesystem::perms::none);
}

}  // namespace
}  // namespace kestrin::sim
