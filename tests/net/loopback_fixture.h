#pragma once
// A loopback HTTPS + HTTP server with a CA made for the test run, and an
// engine that trusts that CA. Replies are chosen by path.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/certificates.h"
#include "core/server.h"
#include "net/http_engine.h"
#include "support/temp_dir.h"

namespace kestrin::net {

class LoopbackTest : public ::testing::Test {
protected:
    static constexpr const char* kHost = "net.kestrin.localhost";

    void SetUp() override {
        std::string error;
        auto files = sim::CreateCertificates(dir_.Path(), {kHost}, &error);
        ASSERT_TRUE(files) << error;
        ca_ = files->caCert;
        sim::ServerOptions options;
        options.enableHttp = true;
        options.certFile = files->serverCert;
        options.keyFile = files->serverKey;
        server_ = std::make_unique<sim::Server>(
            options, [this](const sim::Request& request, const sim::ResponderPtr& responder) {
                Record(request, responder);
            });
        ASSERT_TRUE(server_->Start(&error)) << error;
        https_ = std::string("https://") + kHost + ":" + std::to_string(server_->HttpsPort());
        http_ = std::string("http://") + kHost + ":" + std::to_string(server_->HttpPort());
        engine_ = std::make_unique<HttpEngine>(EngineOptions());
        ASSERT_EQ(engine_->SetupError(), "");
    }

    void TearDown() override {
        server_->Stop();
        std::lock_guard lock(mutex_);
        held_.clear();
    }

    HttpEngineOptions EngineOptions() const {
        HttpEngineOptions options;
        options.extraCaFile = ca_;
        options.cookieStoreFile = dir_ / "cookies.txt";
        return options;
    }

    // The requests seen so far, in arrival order.
    std::vector<sim::Request> Seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    sim::Request Last() {
        std::lock_guard lock(mutex_);
        return seen_.empty() ? sim::Request{} : seen_.back();
    }
    // Waits until a request for path is held by the server.
    bool WaitHeld(std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        return heldChanged_.wait_for(lock, std::chrono::seconds(20), [&] { return held_.size() >= count; });
    }

    static std::vector<std::string> WireHeaders(const sim::Request& request) {
        std::vector<std::string> lines;
        for (const auto& header : request.headers) lines.push_back(header.name + ": " + header.value);
        return lines;
    }

    kestrin::testing::TempDir dir_;
    std::filesystem::path ca_;
    std::unique_ptr<sim::Server> server_;
    std::unique_ptr<HttpEngine> engine_;
    std::string https_, http_;

private:
    void Record(const sim::Request& request, const sim::ResponderPtr& responder) {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(request);
        }
        Respond(request, responder);
    }

    void Respond(const sim::Request& request, const sim::ResponderPtr& responder) {
        const std::string path = request.Path();
        if (path == "/hold") {
            std::lock_guard lock(mutex_);
            held_.push_back(responder);
            heldChanged_.notify_all();
        } else if (path == "/set-cookies") {
            responder->Send({200,
                             {{"Set-Cookie", "s=1; Path=/"}, {"set-cookie", "low=2"}, {"Set-Cookie", "t=3; HttpOnly"}},
                             "cookies"});
        } else if (path == "/login") {
            responder->Send({200,
                             {{"Set-Cookie", "session=abc; Path=/; Max-Age=3600"}, {"Set-Cookie", "temp=1; Path=/"}},
                             "welcome"});
        } else if (path == "/whoami") {
            responder->Send({200, {}, request.HeaderValue("Cookie")});
        } else if (path == "/redirect") {
            responder->Send({302,
                             {{"Location", https_ + "/target?pid=8526789_123&cid=1"}, {"Set-Cookie", "r=1"}},
                             "moved"});
        } else if (path == "/to-file") {
            responder->Send({302, {{"Location", "file:///etc/passwd"}}, "moved"});
        } else if (path == "/target") {
            responder->Send({200, {}, "arrived"});
        } else if (path == "/truncate") {
            responder->SendTruncated({200, {{"Set-Cookie", "p=1"}}, std::string(1000, 'x')}, 10);
        } else if (path == "/close") {
            responder->Close();
        } else if (path == "/utf8page") {
            responder->Send({200, {{"Content-Type", "text/html"}},
                             "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                             "</head><body>你好</body></html>"});
        } else if (path == "/gbkpage") {
            responder->Send({200, {{"Content-Type", "text/html"}},
                             "<html><head><meta charset=\"gbk\"></head><body>\xC4\xE3\xBA\xC3</body></html>"});
        } else if (path == "/big") {
            responder->Send({200, {}, std::string(5000, 'b')});
        } else if (path == "/missing") {
            responder->Send({404, {}, "nope"});
        } else {
            responder->Send({200, {}, "ok"});
        }
    }

    std::mutex mutex_;
    std::condition_variable heldChanged_;
    std::vector<sim::Request> seen_;
    std::vector<sim::ResponderPtr> held_;
};

}  // namespace kestrin::net
