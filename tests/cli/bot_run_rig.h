#pragma once
// `kestrinctl bot run` against a private kestrin-sim: start it, feed the
// simulator messages, read what went out on the wire.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_cli.h"
#include "support/child_process.h"

namespace kestrin::bot::testing {

// One request the account sent: a text, a picture or a friend acceptance.
struct WireSend {
    std::string kind;  // "text", "image", "verify"
    std::string to;
    std::string content;  // texts only
};

class BotRunRig {
public:
    BotRunRig();
    ~BotRunRig();
    BotRunRig(const BotRunRig&) = delete;
    BotRunRig& operator=(const BotRunRig&) = delete;

    const std::string& Problem() const { return sim_.Problem(); }
    kestrin::testing::SimProcess& Sim() { return sim_.Process(); }
    std::filesystem::path DataDir() const { return home_.DataDir(); }
    std::filesystem::path KeyFile() const { return home_.KeyFile(); }

    // Starts `kestrinctl bot run ARGS` and waits until monitoring runs.
    bool Start(const std::vector<std::string>& args);
    // Runs `kestrinctl ARGS` to its end: the exit code and stdout's JSON lines
    // (and stderr, when asked for).
    int RunToEnd(const std::vector<std::string>& args, std::vector<nlohmann::json>* lines,
                 const std::vector<std::string>& environment = {}, std::string* errors = nullptr);
    // SIGTERM and wait; the exit code.
    int Stop();
    std::string Output() const;
    std::string ErrorOutput() const;  // the run's stderr

    // Injects one message (the simulator's /_sim/message body); "" on success.
    std::string Inject(const nlohmann::json& message);
    // The user name of a contact as the simulator lists it.
    std::string UserNameOf(const std::string& nickName) const;
    // Journal position now, for Sends(since).
    std::size_t Mark() const;
    // Sends recorded after `since`, waiting until at least `count` arrived
    // (or the timeout ran out), then a short settle so extra sends show up.
    std::vector<WireSend> WaitSends(std::size_t since, std::size_t count,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(15),
                                    std::chrono::milliseconds settle = std::chrono::milliseconds(400));

private:
    jinbao::testing::SimServer sim_;
    jinbao::testing::CliHome home_{sim_};
    std::unique_ptr<kestrin::testing::ChildProcess> bot_;
    bool running_ = false;
};

}  // namespace kestrin::bot::testing
