#pragma once
// One private kestrin-sim for every test of a suite, reset before each test:
// the simulator starts once (a second or so), and no test sees what the one
// before it left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/sim_process.h"

namespace kestrin::testing {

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
