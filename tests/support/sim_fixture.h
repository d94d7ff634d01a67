#pragma once
// The tests' fixtures over a private kestrin-sim (SimProcess runs it):
// SimSuiteTest shares one simulator among the tests of a suite, reset before
// each; SimTest gives each test one of its own, with the flags it needs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/sim_process.h"

namespace kestrin::testing {

// A simulator of the test's own: started in SetUp with the fixture's flags,
// or by the test with StartSim where the flags differ from test to test.
class SimTest : public ::testing::Test {
protected:
    SimTest() = default;
    explicit SimTest(std::vector<std::string> flags) : flags_(std::move(flags)), startInSetUp_(true) {}

    // A fixture that sets up more calls this first and stops on a fatal failure.
    void SetUp() override {
        if (startInSetUp_) StartSim(flags_);
    }
    // Starts the simulator with these flags; a fatal failure when it does not come up.
    void StartSim(const std::vector<std::string>& flags) { ASSERT_TRUE(sim.Start(flags)) << sim.Error(); }

    // The simulator's /_sim/config with this body.
    void Configure(const nlohmann::json& body) const {
        const HttpReply reply = sim.Control("config", body);
        ASSERT_EQ(reply.status, 200) << body.dump() << ": " << reply.body;
    }
    std::size_t JournalMark() const { return sim.Journal().size(); }
    // The journal's entries from `since` on whose target holds `part`.
    std::vector<nlohmann::json> Requests(const std::string& part, std::size_t since = 0) const {
        return sim.Requests(part, since);
    }

    SimProcess sim;

private:
    std::vector<std::string> flags_;
    bool startInSetUp_ = false;
};

// One simulator for every test of a suite, reset before each test: it starts
// once (a second or so), and no test sees what the one before it left.
class SimSuiteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = new SimProcess();
        started_ = sim_->Start();
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    // A suite that sets up more calls this first and stops on a fatal failure.
    void SetUp() override {
        ASSERT_TRUE(started_) << sim_->Error();
        ASSERT_EQ(sim_->Control("reset").status, 200);
    }

    static const SimProcess& Sim() { return *sim_; }
    // The simulator's /_sim/config with this body.
    static void Configure(const nlohmann::json& body) {
        const HttpReply reply = sim_->Control("config", body);
        ASSERT_EQ(reply.status, 200) << body.dump() << ": " << reply.body;
    }
    static std::size_t JournalMark() { return sim_->Journal().size(); }
    static std::vector<nlohmann::json> Requests(const std::string& part, std::size_t since = 0) {
        return sim_->Requests(part, since);
    }

    static inline SimProcess* sim_ = nullptr;
    static inline bool started_ = false;
};

}  // namespace kestrin::testing
