#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "data/clock.h"
#include "jinbao/token_exchange.h"

namespace kestrin::net {
class HttpEngine;
}
namespace kestrin::platform {
class Config;
class SecretSeal;
}  // namespace kestrin::platform
namespace kestrin::state {
class ActionTable;
class TokenStore;
class UserInterface;
class WindowState;
}  // namespace kestrin::state

namespace kestrin::app {

inline constexpr const char* kAuthorizedText = "授权成功";
inline constexpr const char* kManualCodeText =
        "即将打开网站 请在打开的网页中登陆您的拼多多账号选择授权\r\n\r\n"
        "登陆成功后会跳转到Kestrin的官网 请复制Kestrin官网网址中的code=后面的内容到软件框内 然后选择code获取授权即可";

// The authorization window's work: its opening and closing, catching the
// code the browser lands with, exchanging a code for tokens, and the Jinbao
// account login. In the window the exchange and the login run on workers of
// their own, one run each at a time, so the window thread never waits on the
// network; kestrinctl exchanges its code on the calling thread.
class Authorization {
public:
    struct Parts {
        const net::HttpEngine& engine;
        const platform::Config& config;
        platform::SecretSeal& seal;
        state::TokenStore& tokens;
        state::WindowState& window;
        state::UserInterface& ui;
        const Clock& clock;
        std::filesystem::path acIni;
        std::function<void()> refreshPositions;
        std::function<void()> authorized = {};  // new tokens are in use: the router source looks at them
        std::function<void(const std::string&)> problem = {};  // for the log: new tokens that were not kept
    };

    explicit Authorization(Parts parts);
    // Stops a run in flight (its network wait ends at once) and waits for it.
    ~Authorization();
    Authorization(const Authorization&) = delete;
    Authorization& operator=(const Authorization&) = delete;

    // authorizeButton, openAuthPageLink, authPollTimer, authByCodeButton,
    // manualCodeLabel and passwordLoginButton.
    void RegisterActions(state::ActionTable& actions);

    // The authorization window keeps nothing between openings: its fields
    // start afresh, the page loads and the code is watched for; closed, the
    // watching ends.
    void WindowOpened();
    void WindowClosed();
    // The authorization page for a redirect address.
    std::string AuthorizePageAddress(const std::string& redirectUri) const;

    // Exchanges a code on the calling thread. New tokens are put in use and
    // kept in ac.ini (result.saved tells whether that worked); a refused code
    // changes nothing.
    jinbao::TokenExchangeResult ExchangeCode(const std::string& code, std::stop_token stop);

    // authPollTimer: exchanges the code of the browser's address once it
    // reaches the in-window redirect; a tick while an exchange runs is skipped.
    void PollTick();
    // authByCodeButton: exchanges the text of authCodeEdit as it is.
    void ExchangeTypedCode();
    // manualCodeLabel: explains, then opens the authorization page outside.
    void ManualCode();
    // passwordLoginButton: the Jinbao account login with the two edit boxes.
    void PasswordLogin();

private:
    void StartExchange(std::string code);
    void Exchange(const std::string& code, std::stop_token stop);

    Parts parts_;
    std::atomic<bool> exchangeRunning_{false};
    std::atomic<bool> loginRunning_{false};
    std::jthread exchange_;
    std::jthread login_;
};

}  // namespace kestrin::app
