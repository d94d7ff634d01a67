#pragma once
#include <QString>

class QWidget;

namespace kestrin::app {
class App;
}

namespace kestrin::gui {

// The authorization window lives in its own module (libkestrin_auth.so),
// the only part of the program that links the browser engine; it is loaded
// the first time the window opens. The module is looked for in
// $KESTRIN_AUTH_MODULE, next to the executable, then in the build tree.
struct AuthWindowLoad {
    QWidget* window = nullptr;  // an AuthWindow, or nullptr with `error` set
    QString error;
};
AuthWindowLoad CreateAuthWindow(app::App& app, QWidget* parent);

using CreateAuthWindowFunction = QWidget* (*)(app::App&, QWidget*);

}  // namespace kestrin::gui
