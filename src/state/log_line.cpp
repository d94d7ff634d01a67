/*
 * Stamps or passes on a message, updates its field in WindowState, then hands the event to the
 * current sink. No lock spans the two steps, so two threads may reach the sink in another order
 * than their lines have in logEdit.
 */
#include "state/log_line.h"

#include <cstdio>

namespace kestrin::state {

std::string LogTimeText(const ChinaDateTime& time) {
    std::string text = std::to_string(time.date.year) + "年" + std::to_string(time.date.month) + "月" +
                       std::to_string(time.date.day) + "日";
    // Tests run from the smallest part up, so a zero is dropped only at the end: 9:00:05 keeps its
    // minutes as "9时0分5秒".
    if (time.second != 0)
        return text + std::to_string(time.hour) + "时" + std::to_string(time.minute) + "分" +
               std::to_string(time.second) + "秒";
    if (time.minute != 0) return text + std::to_string(time.hour) + "时" + std::to_string(time.minute) + "分";
    if (time.hour != 0) return text + std::to_string(time.hour) + "时";
    return text;
}

void LogWriter::Line(std::string_view message) {
    LogEvent event{LogEvent::Kind::Line, std::string(message),
                   LogTimeText(ChinaDateTimeOf(clock_.Now())) + std::string(message)};
    state_.logEdit.Append(event.text + "\r\n");
    Tell(event);
}

void LogWriter::Status(std::string_view message) {
    LogEvent event{LogEvent::Kind::Status, std::string(message), std::string(message)};
    state_.statusBar.SetText(event.text);
    Tell(event);
}

void LogWriter::Report(std::string_view message) {
    Line(message);
    Status(message);
}

void LogWriter::SetSink(Sink sink) {
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
}

void LogWriter::Tell(const LogEvent& event) {
    Sink sink;
    {
        // The sink is copied under the lock and called after it is released, so a sink may log or
        // call SetSink itself without deadlocking on sinkMutex_.
        std::lock_guard lock(sinkMutex_);
        sink = sink_;
    }
    if (sink) sink(event);
}

void WriteLogLineToStderr(const LogEvent& event) {
    if (event.kind != LogEvent::Kind::Line) return;
    std::string line = event.text;
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace kestrin::state
