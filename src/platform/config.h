#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::platform {

class SecretSeal;

// Settings of config.ini, one section [kestrin]; every setting has a built-in default.
// Hosts may carry ":PORT"; values are kept exactly as written.
class Config {
public:
    static constexpr std::string_view kSection = "kestrin";

    static Config Defaults();
    static Config Load(const std::filesystem::path& file);   // missing file/keys = defaults; a sealed secret reads as its default, with a warning
    static Config Load(const std::filesystem::path& file, const SecretSeal& seal);  // secrets opened through the seal (plain ones taken as they are)
    std::string Get(std::string_view name) const;            // "" for unknown names
    void Set(std::string_view name, std::string value);      // unknown names are ignored
    bool Save(const std::filesystem::path& file) const;      // secrets written as they are held
    bool Save(const std::filesystem::path& file, SecretSeal& seal) const;  // secrets written sealed
    static std::vector<std::string> Names();                 // every known setting name
    static bool IsSecret(std::string_view name);             // OpenApiClientSecret
    // Problems met by Load (a sealed secret that could not be opened).
    const std::vector<std::string>& Warnings() const;

private:
    bool SaveWith(const std::filesystem::path& file, SecretSeal* seal) const;
    static Config LoadWith(const std::filesystem::path& file, const SecretSeal* seal);

    std::map<std::string, std::string, std::less<>> values_;
    std::vector<std::string> warnings_;
};

std::filesystem::path ConfigFile(const std::filesystem::path& dataDir, const std::optional<std::filesystem::path>& commandLine); // --config FILE, else dataDir/config.ini

}  // namespace kestrin::platform
