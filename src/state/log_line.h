#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "data/clock.h"
#include "state/window_state.h"

namespace kestrin::state {

// "2018年12月1日9时5分3秒": the China date and time of a log line. Zero parts
// are dropped from the end: "…10时30分" when the seconds are 0, "…10时" when
// minutes and seconds are, and the date alone at midnight.
std::string LogTimeText(const ChinaDateTime& time);

// What a sink hears about: a line added to logEdit, or a new statusBar text.
struct LogEvent {
    enum class Kind { Line, Status };
    Kind kind = Kind::Line;
    std::string message;  // as given, without CRLF, e.g. "——登录微信成功"
    std::string text;     // Line: time text + message (no CRLF); Status: the message
};

// The one way every feature reports progress to the user:
//
//   log.Line("——登录微信成功");    // logEdit gets time + message + CRLF
//   log.Status("——登录微信成功");  // statusBar's text (its part 0) becomes the message
//   log.Report("——登录微信成功");  // both
//
// Messages are passed without the CRLF. Each call then tells the sink, on the
// caller's thread; the desktop app writes lines to stderr, kestrinctl prints
// JSON lines. Safe from any thread.
class LogWriter {
public:
    using Sink = std::function<void(const LogEvent&)>;

    LogWriter(WindowState& state, const Clock& clock) : state_(state), clock_(clock) {}

    void Line(std::string_view message);
    void Status(std::string_view message);
    void Report(std::string_view message);

    // Replaces the sink; an empty one tells nobody.
    void SetSink(Sink sink);

private:
    void Tell(const LogEvent& event);

    WindowState& state_;
    const Clock& clock_;
    std::mutex sinkMutex_;
    Sink sink_;
};

// A sink for the desktop app: each log line on stderr as UTF-8, one line
// ending in LF (status texts are not written).
void WriteLogLineToStderr(const LogEvent& event);

}  // namespace kestrin::state
