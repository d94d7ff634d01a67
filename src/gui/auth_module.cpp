// The entry of the authorization window's module, loaded on first use so
// that start-up does not load the browser engine.
#include "gui/auth_window.h"
#include "gui/auth_window_loader.h"

extern "C" Q_DECL_EXPORT QWidget* kestrin_CreateAuthWindow(kestrin::app::App& app, QWidget* parent) {
    return new kestrin::gui::AuthWindow(app, parent);
}
