#pragma once
// kestrin-sim started for the platform-service tests, with helpers to reach its
// HTTPS and plain-HTTP hosts and to compute signs independently of both sides.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sim_process.h"

namespace kestrin::testing {

class PlatformSim {
public:
    PlatformSim();

    bool Started() const { return started_; }
    const std::string& Problem() const { return sim_.Error(); }
    std::string Https(const std::string& host, const std::string& path) const { return sim_.Url(host, path); }
    std::string Http(const std::string& host, const std::string& path) const;

    HttpReply Get(const std::string& url, const std::vector<std::string>& headers = {}) const {
        return sim_.Get(url, headers);
    }
    HttpReply Post(const std::string& url, const std::string& body,
                   const std::vector<std::string>& headers = {}) const {
        return sim_.Post(url, body, headers);
    }
    bool Reset() const { return sim_.Control("reset").status == 200; }
    bool Configure(const nlohmann::json& config) const { return sim_.Control("config", config).status == 200; }
    std::string AuthCode() const;
    const SimProcess& Process() const { return sim_; }

private:
    SimProcess sim_;
    bool started_ = false;
};

// One simulator for a whole test suite, reset before each test.
class PlatformSimTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sim_ = new PlatformSim(); }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(sim_->Started()) << sim_->Problem();
        ASSERT_TRUE(sim_->Reset());
    }
    static inline PlatformSim* sim_ = nullptr;
};

// Every Set-Cookie value of a reply, in order.
std::vector<std::string> SetCookies(const HttpReply& reply);
// A JSON body, or a discarded value when the text is not JSON.
nlohmann::json ParseJson(const std::string& text);
// Upper-case hex MD5 (OpenSSL).
std::string TestMd5Upper(const std::string& bytes);

}  // namespace kestrin::testing
