#pragma once
#include <QObject>
#include <functional>

class QSocketNotifier;

namespace kestrin::gui {

// SIGINT and SIGTERM end the app as closing its window does. The signal
// handler only writes a byte to a pipe; the window thread reads it and runs
// the given end, also inside a message box's event loop.
class QuitSignals : public QObject {
public:
    QuitSignals(std::function<void()> quit, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    std::function<void()> quit_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kestrin::gui
