#pragma once
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

#include "app/app.h"
#include "data/outcome.h"

namespace kestrin::app {

// `kestrin --sandbox`: a private kestrin-sim on a loopback port, a throw-away
// data directory authorized against its open platform (JinbaoSource=openapi:
// no Jinbao web login), and the app's options pointing at both. The simulator ends with this object,
// and with this process if it dies first.
class Sandbox {
public:
    // The simulator next to the executable, then in the install's libexec
    // directory, then at the given fallbacks (the build tree).
    static std::filesystem::path FindSimulator(const std::filesystem::path& executableDir,
                                               const std::vector<std::filesystem::path>& fallbacks = {});

    // Starts and prepares everything, telling `out` where it lives; nullptr
    // (with the reason on `out`) when something failed, nothing left running.
    static std::unique_ptr<Sandbox> Open(const std::filesystem::path& simulator, std::ostream& out);

    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    AppOptions Options() const;
    const std::filesystem::path& Root() const { return root_; }
    // Ends the simulator (SIGTERM, then SIGKILL after 5 s) and waits for it.
    void Stop();

    // The simulator's built-in Jinbao web account.
    static constexpr const char* kJinbaoMobile = "13800138000";
    static constexpr const char* kJinbaoPassword = "kestrin123";

private:
    Sandbox() = default;
    // Transport when the simulator could not be started or said nothing.
    Outcome StartSimulator(const std::filesystem::path& simulator);
    // Tokens from the simulator's consent page; the Jinbao web login only
    // when the config says JinbaoSource=web.
    Outcome Authorize();

    std::filesystem::path root_;
    pid_t simPid_ = -1;
    std::string simUrl_;
};

}  // namespace kestrin::app
