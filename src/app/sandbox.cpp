#include "app/sandbox.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "data/clock.h"
#include "data/text.h"
#include "jinbao/authorize.h"
#include "jinbao/jinbao_site.h"
#include "jinbao/jinbao_web.h"
#include "jinbao/token_exchange.h"
#include "net/engine_config.h"
#include "net/page_request.h"
#include "platform/config.h"
#include "platform/secret_seal.h"

namespace kestrin::app {
namespace {

bool Executable(const std::filesystem::path& path) {
    return !path.empty() && ::access(path.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(path);
}

std::filesystem::path SimState(const std::filesystem::path& root) { return root / "sim"; }
std::filesystem::path DataDir(const std::filesystem::path& root) { return root / "data"; }
std::filesystem::path KeyFile(const std::filesystem::path& root) { return root / "seal.key"; }

// The address the authorization page's consent link lands on.
std::string ConsentLink(const std::string& page) {
    const std::string anchor = "id=\"authorize\" href=\"";
    const std::size_t start = page.find(anchor);
    if (start == std::string::npos) return {};
    const std::size_t from = start + anchor.size();
    const std::size_t end = page.find('"', from);
    if (end == std::string::npos) return {};
    return ReplaceAll(page.substr(from, end - from), "&amp;", "&");
}

}  // namespace

std::filesystem::path Sandbox::FindSimulator(const std::filesystem::path& executableDir,
                                             const std::vector<std::filesystem::path>& fallbacks) {
    std::vector<std::filesystem::path> candidates = {executableDir / "kestrin-sim",
                                                     executableDir / ".." / "libexec" / "kestrin" / "kestrin-sim"};
    candidates.insert(candidates.end(), fallbacks.begin(), fallbacks.end());
    for (const auto& candidate : candidates)
        if (Executable(candidate)) return candidate.lexically_normal();
    return {};
}

std::unique_ptr<Sandbox> Sandbox::Open(const std::filesystem::path& simulator, std::ostream& out) {
    if (simulator.empty()) {
        out << "kestrin: --sandbox: kestrin-sim not found next to the executable or in ../libexec/kestrin\n";
        return nullptr;
    }
    std::unique_ptr<Sandbox> sandbox(new Sandbox);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrin-sandbox-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        out << "kestrin: --sandbox: cannot make a folder in " << pattern << '\n';
        return nullptr;
    }
    sandbox->root_ = pattern;
    std::error_code ec;
    std::filesystem::create_directories(DataDir(sandbox->root_), ec);
    std::filesystem::create_directories(SimState(sandbox->root_), ec);
    Outcome ready = sandbox->StartSimulator(simulator);
    if (ready) {
        // The sandbox shows the open platform's way, whatever the default.
        std::ofstream config(SimState(sandbox->root_) / "config.ini", std::ios::app);
        config << "JinbaoSource=openapi\n";
        if (!config.flush()) ready = Outcome::Failure(FailureKind::NotConfigured, "cannot write the sandbox's config");
    }
    if (ready) ready = sandbox->Authorize();
    if (!ready) {
        out << "kestrin: --sandbox: " << ready.errorText << '\n';
        return nullptr;   // the destructor ends the simulator
    }
    out << "kestrin: sandbox: simulator " << sandbox->simUrl_ << " (pid " << sandbox->simPid_ << ")\n"
        << "kestrin: sandbox: data directory " << DataDir(sandbox->root_).string() << '\n'
        << "kestrin: sandbox: config " << (SimState(sandbox->root_) / "config.ini").string() << ", seal key "
        << KeyFile(sandbox->root_).string() << '\n'
        << std::flush;
    return sandbox;
}

Sandbox::~Sandbox() { Stop(); }

AppOptions Sandbox::Options() const {
    AppOptions options;
    options.dataDir = DataDir(root_);
    options.configFile = SimState(root_) / "config.ini";
    options.keyFile = KeyFile(root_);
    return options;
}

Outcome Sandbox::StartSimulator(const std::filesystem::path& simulator) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Outcome::Failure(FailureKind::Transport, "cannot make a pipe");
    const std::string program = simulator.string();
    const std::string state = SimState(root_).string();
    std::vector<std::string> args = {program,   "--listen",     "127.0.0.1:0", "--state-dir",
                                     state,     "--auto-login", "3",           "--chatty"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return Outcome::Failure(FailureKind::Transport, "cannot start " + program);
    }
    if (pid == 0) {
        // The simulator ends with this process, however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    simPid_ = pid;
    // Wait for its "listening on https://127.0.0.1:PORT" line.
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (output.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{pipeFds[0], POLLIN, 0};
        if (::poll(&waiting, 1, 200) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    const std::size_t at = output.find("https://");
    if (at == std::string::npos)
        return Outcome::Failure(FailureKind::Transport, "the simulator did not start: " + Trim(output));
    simUrl_ = Trim(output.substr(at, output.find('\n', at) - at));
    return Outcome::Success();
}

Outcome Sandbox::Authorize() {
    const AppOptions options = Options();
    platform::SecretSeal seal(*options.keyFile);
    const platform::Config config = platform::Config::Load(*options.configFile, seal);
    const net::HttpEngine engine(net::EngineOptionsFromConfig(config, *options.dataDir, &seal));
    if (!engine.SetupError().empty()) return Outcome::Failure(FailureKind::NotConfigured, engine.SetupError());
    // The simulator's authorization page, consented to as a user would.
    const jinbao::OAuthSettings oauth = jinbao::OAuthSettings::From(config);
    const std::string page =
            net::PageRequest(engine, jinbao::AuthorizePageAddress(oauth.authorizeUrl, oauth.clientId, oauth.redirectUri))
                    .body;
    const std::string landing = ConsentLink(page);
    const std::size_t codeAt = landing.rfind("code=");
    if (codeAt == std::string::npos)
        return Outcome::Failure(FailureKind::BadReply, "the simulator's authorization page gave no code");
    SystemClock clock;
    const jinbao::TokenExchangeResult tokens = jinbao::TokenExchange(
            engine, oauth, landing.substr(codeAt + 5), *options.dataDir / "ac.ini", seal, clock);
    if (tokens.accessToken.empty() || !tokens.saved)
        return Outcome::Failure(tokens.outcome.kind, "authorization failed: " + tokens.outcome.Describe());
    // The web site's login only where the web site is the goods source.
    if (jinbao::JinbaoSourceOf(config) != jinbao::JinbaoSource::Web) return Outcome::Success();
    const jinbao::JinbaoWebClient site(engine, config.Get("JinbaoWebHost"));
    const Outcome login = jinbao::PasswordLogin(site, kJinbaoMobile, kJinbaoPassword);
    if (!login) return Outcome::Failure(login.kind, "the Jinbao login failed: " + login.Describe());
    return Outcome::Success();
}

void Sandbox::Stop() {
    if (simPid_ <= 0) return;
    ::kill(simPid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(simPid_, &status, WNOHANG) == simPid_) {
            simPid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(simPid_, SIGKILL);
    ::waitpid(simPid_, &status, 0);
    simPid_ = -1;
}

}  // namespace kestrin::app
