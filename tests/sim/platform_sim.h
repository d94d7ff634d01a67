#pragma once
// kestrin-sim for the platform-service tests, with helpers to reach its HTTPS
// and plain-HTTP hosts and to compute signs independently of both sides.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sim_fixture.h"
#include "support/sim_process.h"

namespace kestrin::testing {

// The platform hosts of a running simulator: their HTTPS and plain-HTTP
// addresses, plain requests, and the control calls these tests make.
class PlatformSim {
public:
    explicit PlatformSim(const SimProcess& sim) : sim_(sim) {}

    std::string Https(const std::string& host, const std::string& path) const { return sim_.Url(host, path); }
    std::string Http(const std::string& host, const std::string& path) const;

    HttpReply Get(const std::string& url, const std::vector<std::string>& headers = {}) const {
        return sim_.Get(url, headers);
    }
    HttpReply Post(const std::string& url, const std::string& body,
                   const std::vector<std::string>& headers = {}) const {
        return sim_.Post(url, body, headers);
    }
    bool Configure(const nlohmann::json& config) const { return sim_.Control("config", config).status == 200; }
    std::string AuthCode() const;
    const SimProcess& Process() const { return sim_; }

private:
    const SimProcess& sim_;
};

// The suite's one simulator (reset before each test), reached through its
// platform hosts: sim_ here hides SimSuiteTest's process pointer.
class PlatformSimTest : public SimSuiteTest {
protected:
    const PlatformSim platform_{Sim()};
    const PlatformSim* const sim_ = &platform_;
};

// Every Set-Cookie value of a reply, in order.
std::vector<std::string> SetCookies(const HttpReply& reply);
// A JSON body, or a discarded value when the text is not JSON.
nlohmann::json ParseJson(const std::string& text);
// Upper-case hex MD5 (OpenSSL).
std::string TestMd5Upper(const std::string& bytes);

}  // namespace kestrin::testing
