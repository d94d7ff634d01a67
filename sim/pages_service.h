#pragma once
// The maker's pages (pages host: version file, download, promo, notice, help,
// position help, Turing sign-up, the OAuth callback), the in-window redirect
// landing page, the mobile shop pages with their short-link redirects, and the
// picture host (goods pictures and promotion pictures with a QR code).
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform_state.h"
#include "platform_text.h"
#include "service.h"

namespace kestrin::sim {

class PagesService : public Service {
public:
    explicit PagesService(std::shared_ptr<PlatformState> state);
    bool Handle(const Request& request, const ResponderPtr& responder) override;
    void Reset() override;
    // Key "pages": {"versionText": "24"} (null: the version file answers 404).
    void Configure(const nlohmann::json& config) override;

    static constexpr const char* kDefaultVersion = "23";

private:
    Response PagesHost(const Request& request) const;
    Response MobileHost(const Request& request) const;
    Response ImageHost(const Request& request) const;

    std::shared_ptr<PlatformState> state_;
    mutable std::mutex mutex_;
    std::optional<std::string> versionText_;
};

}  // namespace kestrin::sim
