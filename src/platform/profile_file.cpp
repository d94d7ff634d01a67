#include "platform/profile_file.h"

#include <mutex>
#include <optional>

#include "platform/atomic_file.h"
#include "platform/text_codec.h"

namespace kestrin::platform {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t\v\f\r\n";

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

std::string_view TrimEnd(std::string_view s) {
    const auto last = s.find_last_not_of(kBlanks);
    return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

enum class LineKind { Other, Section, Key };

struct Line {
    std::string raw;   // bytes as in the file, without the line end
    std::string eol;   // "\r\n", "\n", "\r" or "" for a last line without one
    LineKind kind = LineKind::Other;
    std::string name;  // section or key name, trimmed, UTF-8
    std::string value; // key lines: the text after the first "=", untrimmed, UTF-8
};

// The file split into lines; lines we do not change are written back as they came.
struct Document {
    bool bom = false;
    TextEncoding encoding = TextEncoding::Gb18030;
    std::vector<Line> lines;

    std::string DefaultEol() const {
        for (const Line& line : lines)
            if (!line.eol.empty()) return line.eol;
        return "\r\n";
    }

    void Classify(Line& line) const {
        const std::string text = detail::DecodeToUtf8(line.raw, encoding);
        const std::string_view trimmed = Trim(text);
        line.kind = LineKind::Other;
        if (trimmed.empty()) return;
        if (trimmed.front() == '[') {
            // The name runs to the last "]", as the Windows reader takes it.
            const auto close = trimmed.rfind(']');
            if (close == std::string_view::npos || close == 0) return;
            line.kind = LineKind::Section;
            line.name = std::string(Trim(trimmed.substr(1, close - 1)));
            return;
        }
        const auto eq = trimmed.find('=');
        if (eq == std::string_view::npos) return;
        const std::string_view key = Trim(trimmed.substr(0, eq));
        if (key.empty()) return;
        line.kind = LineKind::Key;
        line.name = std::string(key);
        // Only the key part is trimmed here; leading blanks of the value are dropped on reading.
        const auto eqInText = text.find('=');
        line.value = text.substr(eqInText + 1);
    }

    // Index of the header of the first section of that name, or npos.
    std::size_t FindSection(std::string_view name, std::size_t from = 0) const {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].kind == LineKind::Section && EqualNoCase(lines[i].name, name)) return i;
        return std::string::npos;
    }
    // One past the last line of the section whose header is at `header`.
    std::size_t SectionEnd(std::size_t header) const {
        std::size_t i = header + 1;
        while (i < lines.size() && lines[i].kind != LineKind::Section) ++i;
        return i;
    }
    std::size_t FindKey(std::size_t header, std::string_view key) const {
        const std::size_t end = SectionEnd(header);
        for (std::size_t i = header + 1; i < end; ++i)
            if (lines[i].kind == LineKind::Key && EqualNoCase(lines[i].name, key)) return i;
        return std::string::npos;
    }

    std::string Serialize() const {
        std::string out;
        if (bom) out += kUtf8Bom;
        for (const Line& line : lines) {
            out += line.raw;
            out += line.eol;
        }
        return out;
    }

    // Adds a line after `index` (or at the end), ending the line before it if needed.
    void InsertLine(std::size_t at, std::string raw, LineKind kind, std::string name) {
        const std::string eol = DefaultEol();
        if (at > 0 && lines[at - 1].eol.empty()) lines[at - 1].eol = eol;
        Line line;
        line.raw = std::move(raw);
        line.eol = eol;
        line.kind = kind;
        line.name = std::move(name);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    }
};

std::optional<Document> Parse(const std::filesystem::path& path, TextEncoding plainEncoding) {
    std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) return std::nullopt;
    Document doc;
    doc.encoding = plainEncoding;
    std::string_view rest = *bytes;
    if (rest.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        doc.bom = true;
        doc.encoding = TextEncoding::Utf8;
        rest.remove_prefix(kUtf8Bom.size());
    }
    // CR and LF never occur inside a GB18030 or UTF-8 character, so the bytes split safely.
    while (!rest.empty()) {
        const auto brk = rest.find_first_of("\r\n");
        Line line;
        if (brk == std::string_view::npos) {
            line.raw = std::string(rest);
            rest = {};
        } else {
            line.raw = std::string(rest.substr(0, brk));
            const std::size_t eolLength = (rest[brk] == '\r' && brk + 1 < rest.size() && rest[brk + 1] == '\n') ? 2 : 1;
            line.eol = std::string(rest.substr(brk, eolLength));
            rest.remove_prefix(brk + eolLength);
        }
        doc.Classify(line);
        doc.lines.push_back(std::move(line));
    }
    return doc;
}

std::string ValueAsRead(std::string_view stored, TextEncoding encoding) {
    std::string_view value = Trim(stored);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return detail::CutToEncodedBytes(value, encoding, ProfileFile::kReadBufferBytes - 1);
}

bool ValidName(std::string_view name) {
    return !name.empty() && name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}
// A key must read back as the same key: no "=", and no "[" that would start a section.
bool ValidKey(std::string_view key) {
    return ValidName(key) && key.find('=') == std::string_view::npos && key.front() != '[';
}

// Each line break (CRLF, CR or LF) becomes one space, so a value stays on its line.
std::string OneLine(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r' || value[i] == '\n') {
            if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
            out += ' ';
        } else {
            out += value[i];
        }
    }
    return out;
}

// Serialises read-modify-write cycles of this process, so two threads writing one file
// do not lose each other's change.
std::mutex& WriteMutex() {
    static std::mutex mutex;
    return mutex;
}

template <typename Edit>
bool EditFile(const std::filesystem::path& path, TextEncoding plainEncoding, bool createIfMissing, Edit edit) {
    std::lock_guard lock(WriteMutex());
    std::error_code ec;
    std::optional<Document> doc = Parse(path, plainEncoding);
    if (!doc) {
        if (std::filesystem::exists(path, ec)) return false;  // there but unreadable: never overwrite
        if (!createIfMissing) return true;
        doc.emplace();
        doc->encoding = plainEncoding;
    }
    bool changed = false;
    if (!edit(*doc, changed)) return false;
    if (!changed) return true;
    return WriteFileAtomically(path, doc->Serialize());
}

}  // namespace

ProfileFile::ProfileFile(std::filesystem::path path, TextEncoding plainEncoding)
    : path_(std::move(path)), plainEncoding_(plainEncoding) {}

const std::filesystem::path& ProfileFile::Path() const { return path_; }

std::string ProfileFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
    // Trailing blanks of the default are dropped, as the Windows reader does.
    const std::string fallback(TrimEnd(defaultValue));
    const std::optional<Document> doc = Parse(path_, plainEncoding_);
    if (!doc) return fallback;
    const std::size_t header = doc->FindSection(Trim(section));
    if (header == std::string::npos) return fallback;
    const std::size_t line = doc->FindKey(header, Trim(key));
    if (line == std::string::npos) return fallback;
    return ValueAsRead(doc->lines[line].value, doc->encoding);
}

bool ProfileFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    return WriteStrings(section, {{std::string(key), std::string(value)}});
}

bool ProfileFile::WriteStrings(std::string_view section, const std::vector<std::pair<std::string, std::string>>& values) {
    const std::string_view sectionName = Trim(section);
    if (!ValidName(sectionName)) return false;
    for (const auto& [key, value] : values) {
        if (!ValidKey(Trim(key)) || !detail::IsValidUtf8Text(key) || !detail::IsValidUtf8Text(value)) return false;
    }
    return EditFile(path_, plainEncoding_, true, [&](Document& doc, bool& changed) {
        const auto encode = [&](std::string_view text) { return detail::EncodeFromUtf8(text, doc.encoding); };
        std::size_t header = doc.FindSection(sectionName);
        if (header == std::string::npos) {
            const std::optional<std::string> raw = encode("[" + std::string(sectionName) + "]");
            if (!raw) return false;
            header = doc.lines.size();
            doc.InsertLine(header, *raw, LineKind::Section, std::string(sectionName));
        }
        for (const auto& [rawKey, rawValue] : values) {
            const std::string_view key = Trim(rawKey);
            const std::string value = OneLine(rawValue);
            const std::optional<std::string> encodedValue = encode(value);
            if (!encodedValue) return false;
            const std::size_t at = doc.FindKey(header, key);
            if (at != std::string::npos) {
                // Keep the key as the file spells it, up to and including the "=".
                Line& line = doc.lines[at];
                line.raw = line.raw.substr(0, line.raw.find('=') + 1) + *encodedValue;
                line.value = value;
            } else {
                const std::optional<std::string> encodedKey = encode(key);
                if (!encodedKey) return false;
                // After the last non-blank line of the section, so trailing blank lines stay between sections.
                std::size_t insertAt = doc.SectionEnd(header);
                while (insertAt > header + 1 && Trim(doc.lines[insertAt - 1].raw).empty()) --insertAt;
                doc.InsertLine(insertAt, *encodedKey + "=" + *encodedValue, LineKind::Key, std::string(key));
                doc.lines[insertAt].value = value;
            }
        }
        changed = true;
        return true;
    });
}

bool ProfileFile::DeleteKey(std::string_view section, std::string_view key) {
    const std::string_view sectionName = Trim(section), keyName = Trim(key);
    return EditFile(path_, plainEncoding_, false, [&](Document& doc, bool& changed) {
        // Every section of that name, so no later copy of the key comes to light.
        for (std::size_t header = doc.FindSection(sectionName); header != std::string::npos;
             header = doc.FindSection(sectionName, header + 1)) {
            for (std::size_t at = doc.FindKey(header, keyName); at != std::string::npos; at = doc.FindKey(header, keyName)) {
                doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(at));
                changed = true;
            }
        }
        return true;
    });
}

bool ProfileFile::DeleteSection(std::string_view section) {
    const std::string_view sectionName = Trim(section);
    return EditFile(path_, plainEncoding_, false, [&](Document& doc, bool& changed) {
        for (std::size_t header = doc.FindSection(sectionName); header != std::string::npos;
             header = doc.FindSection(sectionName, header)) {
            const std::size_t end = doc.SectionEnd(header);
            doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(header),
                            doc.lines.begin() + static_cast<std::ptrdiff_t>(end));
            changed = true;
        }
        return true;
    });
}

std::vector<std::string> ProfileFile::SectionNames() const {
    std::vector<std::string> names;
    const std::optional<Document> doc = Parse(path_, plainEncoding_);
    if (!doc) return names;
    for (const Line& line : doc->lines) {
        if (line.kind != LineKind::Section) continue;
        bool seen = false;
        for (const std::string& name : names) seen = seen || EqualNoCase(name, line.name);
        if (!seen) names.push_back(line.name);
    }
    return names;
}

std::vector<std::string> ProfileFile::KeyNames(std::string_view section) const {
    std::vector<std::string> names;
    const std::optional<Document> doc = Parse(path_, plainEncoding_);
    if (!doc) return names;
    const std::size_t header = doc->FindSection(Trim(section));
    if (header == std::string::npos) return names;
    const std::size_t end = doc->SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const Line& line = doc->lines[i];
        if (line.kind != LineKind::Key) continue;
        bool seen = false;
        for (const std::string& name : names) seen = seen || EqualNoCase(name, line.name);
        if (!seen) names.push_back(line.name);
    }
    return names;
}

bool ProfileFile::Exists() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(path_, ec);
}

std::string ProfileFile::ReadAllText() const {
    std::optional<std::string> bytes = ReadWholeFile(path_);
    if (!bytes) return {};
    std::string_view view = *bytes;
    if (view.substr(0, kUtf8Bom.size()) == kUtf8Bom) return detail::DecodeToUtf8(view.substr(kUtf8Bom.size()), TextEncoding::Utf8);
    return detail::DecodeToUtf8(view, plainEncoding_);
}

}  // namespace kestrin::platform
