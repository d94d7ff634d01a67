// The main of every GUI test binary; KESTRIN_GUI_SUITE names the suite it runs.
#include <QApplication>

#include "auth_window_test.h"
#include "authproc/sanitizer_support.h"
#include "gui/app_font.h"
#include "handler_table_test.h"
#include "main_window_test.h"
#include "message_box_test.h"
#include "settings_window_test.h"
#include "startup_tests.h"

int main(int argc, char** argv) {
    // The authorization window's widgets are built in some suites, browser included.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    kestrin::authproc::KeepGlDriverLoaded();   // the browser engine's start has opened OpenGL by now
    kestrin::gui::ApplyApplicationFont();
    return KESTRIN_GUI_SUITE(argc, argv);
}
