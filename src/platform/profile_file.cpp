#include "platform/profile_file.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include "data/text.h"
#include "platform/atomic_file.h"
#include "platform/text_codec.h"

namespace kestrin::platform {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t\v\f\r\n";

std::string_view TrimEnd(std::string_view s) {
    const auto last = s.find_last_not_of(kBlanks);
    return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

enum class LineKind { Other, Section, Key };

struct LineView {
    LineKind kind = LineKind::Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // key lines: the text after the first "=", untrimmed
};

// One decoded line as the Windows reader sees it.
LineView ClassifyText(std::string_view text) {
    LineView view;
    const std::string_view trimmed = TrimView(text);
    if (trimmed.empty()) return view;
    if (trimmed.front() == '[') {
        // The name runs to the last "]", as the Windows reader takes it.
        const auto close = trimmed.rfind(']');
        if (close == std::string_view::npos) return view;
        view.kind = LineKind::Section;
        view.name = TrimView(trimmed.substr(1, close - 1));
        return view;
    }
    const auto eq = trimmed.find('=');
    if (eq == std::string_view::npos) return view;
    view.name = TrimView(trimmed.substr(0, eq));
    if (view.name.empty()) return view;
    view.kind = LineKind::Key;
    // Leading blanks of the value are dropped on reading, not here.
    view.value = text.substr(text.find('=') + 1);
    return view;
}

// Calls each(line, lineEnd) for every line. CR and LF never occur inside a GB18030 or
// UTF-8 character, so bytes and decoded text split alike.
template <typename Each>
void SplitLines(std::string_view all, Each&& each) {
    while (!all.empty()) {
        const auto brk = all.find_first_of("\r\n");
        if (brk == std::string_view::npos) {
            each(all, std::string_view());
            return;
        }
        const std::size_t eolLength = (all[brk] == '\r' && brk + 1 < all.size() && all[brk + 1] == '\n') ? 2 : 1;
        each(all.substr(0, brk), all.substr(brk, eolLength));
        all.remove_prefix(brk + eolLength);
    }
}

// The file's bytes and, when every byte is valid, its whole text in UTF-8.
struct RawFile {
    std::string bytes;
    bool bom = false;
    TextEncoding encoding = TextEncoding::Gb18030;
    std::optional<std::string> text;

    std::string_view Body() const { return std::string_view(bytes).substr(bom ? kUtf8Bom.size() : 0); }
};

std::optional<RawFile> Load(const std::filesystem::path& path, TextEncoding plainEncoding) {
    std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) return std::nullopt;
    RawFile file;
    file.bytes = std::move(*bytes);
    file.encoding = plainEncoding;
    if (file.bytes.compare(0, kUtf8Bom.size(), kUtf8Bom) == 0) {
        file.bom = true;
        file.encoding = TextEncoding::Utf8;
    }
    const std::string_view body = file.Body();
    if (file.encoding == TextEncoding::Utf8) {
        if (detail::IsValidUtf8Text(body)) file.text = std::string(body);
    } else {
        file.text = detail::DecodeWhole(body);
    }
    return file;
}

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

    void Classify(Line& line) const { Classify(line, detail::DecodeToUtf8(line.raw, encoding)); }

    // `text` is the line decoded to UTF-8.
    static void Classify(Line& line, std::string_view text) {
        const LineView view = ClassifyText(text);
        line.kind = view.kind;
        line.name = std::string(view.name);
        line.value = std::string(view.value);
    }

    // Index of the header of the first section of that name, or npos.
    std::size_t FindSection(std::string_view name, std::size_t from = 0) const {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].kind == LineKind::Section && EqualsIgnoreCase(lines[i].name, name)) return i;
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
            if (lines[i].kind == LineKind::Key && EqualsIgnoreCase(lines[i].name, key)) return i;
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

    // Inserts a line at `at`, first ending the line before it if that was the last, unended one.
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
    const std::optional<RawFile> file = Load(path, plainEncoding);
    if (!file) return std::nullopt;
    Document doc;
    doc.bom = file->bom;
    doc.encoding = file->encoding;
    const std::string_view body = file->Body();
    doc.lines.reserve(static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) + 1);
    SplitLines(file->Body(), [&](std::string_view raw, std::string_view eol) {
        Line line;
        line.raw = std::string(raw);
        line.eol = std::string(eol);
        doc.lines.push_back(std::move(line));
    });
    // One conversion of the whole file when it is clean; line by line only when it is not.
    std::vector<std::string_view> texts;
    if (file->text) SplitLines(*file->text, [&](std::string_view lineText, std::string_view) { texts.push_back(lineText); });
    if (file->text && texts.size() == doc.lines.size()) {
        for (std::size_t i = 0; i < texts.size(); ++i) Document::Classify(doc.lines[i], texts[i]);
    } else {
        for (Line& line : doc.lines) doc.Classify(line);
    }
    return doc;
}

std::string ValueAsRead(std::string_view stored, TextEncoding encoding) {
    std::string_view value = TrimView(stored);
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

// A write killed between its temporary and its rename leaves the temporary;
// the first opening of the file in a process clears what such writes left.
void RemoveStaleTemporariesOnce(const std::filesystem::path& path) {
    static std::mutex mutex;
    static std::set<std::filesystem::path> cleared;
    std::lock_guard lock(mutex);
    if (cleared.insert(path).second) RemoveStaleTemporaries(path);
}

}  // namespace

ProfileFile::ProfileFile(std::filesystem::path path, TextEncoding plainEncoding)
    : path_(std::move(path)), plainEncoding_(plainEncoding) {
    RemoveStaleTemporariesOnce(path_);
}

const std::filesystem::path& ProfileFile::Path() const { return path_; }

std::string ProfileFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
    // Trailing blanks of the default are dropped, as the Windows reader does.
    const std::string fallback(TrimEnd(defaultValue));
    const std::optional<RawFile> file = Load(path_, plainEncoding_);
    if (!file) return fallback;
    const std::string_view sectionName = TrimView(section), keyName = TrimView(key);
    if (!file->text) {
        // Broken bytes: decode line by line so the rest of the file still reads.
        const std::optional<Document> doc = Parse(path_, plainEncoding_);
        if (!doc) return fallback;
        const std::size_t header = doc->FindSection(sectionName);
        const std::size_t line = header == std::string::npos ? header : doc->FindKey(header, keyName);
        return line == std::string::npos ? fallback : ValueAsRead(doc->lines[line].value, doc->encoding);
    }
    // Only the first section of that name counts.
    enum { Before, Inside, After } state = Before;
    std::optional<std::string_view> found;
    SplitLines(*file->text, [&](std::string_view text, std::string_view) {
        if (state == After || found) return;
        const LineView view = ClassifyText(text);
        if (view.kind == LineKind::Section) {
            if (state == Inside) state = After;
            else if (EqualsIgnoreCase(view.name, sectionName)) state = Inside;
        } else if (state == Inside && view.kind == LineKind::Key && EqualsIgnoreCase(view.name, keyName)) {
            found = view.value;
        }
    });
    return found ? ValueAsRead(*found, file->encoding) : fallback;
}

bool ProfileFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    return WriteStrings(section, {{std::string(key), std::string(value)}});
}

bool ProfileFile::WriteStrings(std::string_view section, const std::vector<std::pair<std::string, std::string>>& values) {
    const std::string_view sectionName = TrimView(section);
    if (!ValidName(sectionName)) return false;
    for (const auto& [key, value] : values) {
        if (!ValidKey(TrimView(key)) || !detail::IsValidUtf8Text(key) || !detail::IsValidUtf8Text(value)) return false;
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
            const std::string_view key = TrimView(rawKey);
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
                while (insertAt > header + 1 && TrimView(doc.lines[insertAt - 1].raw).empty()) --insertAt;
                doc.InsertLine(insertAt, *encodedKey + "=" + *encodedValue, LineKind::Key, std::string(key));
                doc.lines[insertAt].value = value;
            }
        }
        changed = true;
        return true;
    });
}

bool ProfileFile::DeleteKey(std::string_view section, std::string_view key) {
    const std::string_view sectionName = TrimView(section), keyName = TrimView(key);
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
    const std::string_view sectionName = TrimView(section);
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
        for (const std::string& name : names) seen = seen || EqualsIgnoreCase(name, line.name);
        if (!seen) names.push_back(line.name);
    }
    return names;
}

std::vector<std::string> ProfileFile::KeyNames(std::string_view section) const {
    std::vector<std::string> names;
    const std::optional<Document> doc = Parse(path_, plainEncoding_);
    if (!doc) return names;
    const std::size_t header = doc->FindSection(TrimView(section));
    if (header == std::string::npos) return names;
    const std::size_t end = doc->SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const Line& line = doc->lines[i];
        if (line.kind != LineKind::Key) continue;
        bool seen = false;
        for (const std::string& name : names) seen = seen || EqualsIgnoreCase(name, line.name);
        if (!seen) names.push_back(line.name);
    }
    return names;
}

bool ProfileFile::Exists() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(path_, ec);
}

std::string ProfileFile::ReadAllText() const {
    const std::optional<RawFile> file = Load(path_, plainEncoding_);
    if (!file) return {};
    return file->text ? *file->text : detail::DecodeToUtf8(file->Body(), file->encoding);
}

}  // namespace kestrin::platform
