// The main of every GUI test binary; KESTRIN_GUI_SUITE names the suite it runs.
#include <QApplication>

#include "auth_window_test.h"
#include "browser_affinity_test.h"
#include "gui/app_font.h"
#include "main_window_test.h"
#include "settings_window_test.h"
#include "startup_tests.h"

int main(int argc, char** argv) {
#ifdef KESTRIN_GUI_SUITE_CHILD
    // The child a test of the suite starts sets up its own process before Qt starts.
    if (qEnvironmentVariableIsSet(kestrin::gui::testing::kBrowserAffinityChildVariable))
        return KESTRIN_GUI_SUITE_CHILD(argc, argv);
#endif
    QApplication application(argc, argv);
    kestrin::gui::ApplyApplicationFont();
    return KESTRIN_GUI_SUITE(argc, argv);
}
