#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "state/control.h"

namespace kestrin::state {

// Edit boxes, labels and the status bar. Multi-line texts keep CRLF line
// ends here; the view converts at its binding.
class TextField : public Control {
public:
    TextField(ControlRegistry& registry, std::string name, ControlKind kind, std::string text = {});
    std::string Text() const;
    void SetText(std::string text);
    // Adds to the end, as a log box does; one lock, so lines never interleave.
    // A field that keeps its last lines only then drops the oldest ones.
    void Append(const std::string& text);
    const std::string& DefaultText() const { return defaultText_; }

    // Keeps the last `lines` lines only (0: everything), so a log that runs
    // for weeks stays the same size; each Append costs what it adds.
    void KeepLastLines(std::size_t lines);
    std::size_t LastLinesKept() const { return maxLines_; }

    // What a view has shown, so it can take only what was added since.
    struct Mark {
        std::uint64_t version = 0;  // changes with each SetText
        std::uint64_t end = 0;      // bytes appended since that SetText
    };
    struct Since {
        std::string text;  // what was appended after the mark, or the whole text when `whole`
        bool whole = false;
        Mark mark;         // the mark of the text as it is now
    };
    // What was appended after `shown`; the whole text when it was replaced
    // since, or when part of what followed has already been dropped.
    Since TextSince(Mark shown) const;

private:
    void DropOldLines();

    std::string text_;
    const std::string defaultText_;
    std::size_t maxLines_ = 0;
    // Bounded: text_ holds dropped bytes before head_ until they are worth
    // moving out, so dropping a line never copies the rest.
    std::size_t head_ = 0;
    std::size_t lines_ = 0;       // line ends after head_
    std::uint64_t version_ = 0;
    std::uint64_t dropped_ = 0;   // bytes dropped from the front since the last SetText
};

// Check boxes and radio buttons.
class CheckField : public Control {
public:
    CheckField(ControlRegistry& registry, std::string name, ControlKind kind, bool checked);
    bool Checked() const;
    void SetChecked(bool checked);

private:
    bool checked_;
};

// A window timer: a period of 0 means stopped.
class TimerField : public Control {
public:
    TimerField(ControlRegistry& registry, std::string name, int periodMs = 0);
    int PeriodMs() const;
    void SetPeriodMs(int periodMs);

private:
    int periodMs_;
};

// A picture box; the bytes are a JPEG or PNG file, empty for no picture.
class PictureField : public Control {
public:
    PictureField(ControlRegistry& registry, std::string name);
    std::string Bytes() const;
    void SetBytes(std::string bytes);

private:
    std::string bytes_;
};

// A browser box: the address asked for, and the address it shows now.
class BrowserField : public Control {
public:
    BrowserField(ControlRegistry& registry, std::string name);
    std::string RequestedUrl() const;
    // Counts Navigate calls, so a view tells a new request from a change of
    // the current address.
    std::uint64_t NavigationCount() const;
    void Navigate(std::string url);
    std::string CurrentUrl() const;
    void SetCurrentUrl(std::string url);

private:
    std::string requestedUrl_;
    std::string currentUrl_;
    std::uint64_t navigations_ = 0;
};

// Buttons and hyperlinks hold nothing but visibility and enabled state.
class ButtonField : public Control {
public:
    ButtonField(ControlRegistry& registry, std::string name, ControlKind kind = ControlKind::Button)
        : Control(registry, std::move(name), kind) {}
};

}  // namespace kestrin::state
