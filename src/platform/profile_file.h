#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::platform {

// Byte encoding of a text file without a byte-order mark.
enum class TextEncoding { Gb18030, Utf8 };

// Windows private-profile semantics over an INI file: section and key names
// compare without regard to ASCII letter case, the first match wins, blanks and
// one pair of surrounding quotes of a value are dropped on reading, and a missing
// file, section or key reads as the default. A file that starts with the UTF-8
// byte-order mark is UTF-8 (and stays so); any other file is in `plainEncoding`,
// which is also the encoding of a file this class creates. Texts in and out are UTF-8.
//
// Writes are atomic (temporary file in the same folder, fsync, rename) and keep
// every other line of the file byte for byte, with its line end. A line break in a
// value is written as one space, so a value never adds a line to the file; a key or
// section name that could not be read back as itself is refused.
class ProfileFile {
public:
    // Values read back are cut to what a 10,240-byte buffer holds: 10,239 bytes in
    // the file's encoding, never inside a character.
    static constexpr std::size_t kReadBufferBytes = 10240;

    explicit ProfileFile(std::filesystem::path path, TextEncoding plainEncoding = TextEncoding::Gb18030);
    const std::filesystem::path& Path() const;

    // Each call reads the file as it is now (as the private-profile functions do).
    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue = "") const;
    // Atomic: temporary file in the same folder, fsync, rename. false when it could not be written.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    // Several keys of one section in one atomic write, in the given order.
    bool WriteStrings(std::string_view section, const std::vector<std::pair<std::string, std::string>>& values);
    // true when the key or section is gone afterwards (also when it never existed).
    bool DeleteKey(std::string_view section, std::string_view key);
    bool DeleteSection(std::string_view section);
    std::vector<std::string> SectionNames() const;
    std::vector<std::string> KeyNames(std::string_view section) const;

    bool Exists() const;
    // The whole file decoded to UTF-8 (byte-order mark dropped); "" when it is missing.
    std::string ReadAllText() const;

private:
    std::filesystem::path path_;
    TextEncoding plainEncoding_;
};

}  // namespace kestrin::platform
