#pragma once
#include <QObject>
#include <atomic>
#include <functional>

#include "state/control.h"

class QWidget;
class QTimer;
class QWebEngineView;

namespace kestrin::state {
class ActionTable;
class WindowState;
class BrowserField;
class TimerField;
}  // namespace kestrin::state

namespace kestrin::gui {

// Keeps one widget (or timer) showing one control of WindowState. Changes
// made on another thread arrive through the event loop, coalesced; changes
// on the window's thread show at once. Lives as a child of its target and
// unsubscribes when it goes.
class Binding : public QObject {
public:
    Binding(QObject* target, state::Control& control, std::function<void()> refresh);
    ~Binding() override;
    // Shows the control's current state now (window thread only).
    void Apply();

private:
    void Schedule();

    QObject* target_;
    state::Control& control_;
    std::function<void()> refresh_;
    std::atomic<bool> pending_{false};
    int handle_ = 0;
};

// Binds every control of `window` that has a widget of the same object name
// under `root`, both ways, and routes clicks, list events and timer ticks
// to the action table by control name.
void BindControls(QWidget* root, state::WindowState& window, const state::ActionTable& actions);

// Multi-line texts: CRLF inside, LF in the widgets.
QString ToWidgetText(const std::string& text);
std::string FromWidgetText(const QString& text);

}  // namespace kestrin::gui
