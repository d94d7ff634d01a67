// kestrin-auth: the authorization window of kestrin, in a process of its own
// so that the browser engine never loads into kestrin. kestrin starts it
// when the user opens the window and talks to it over its stdin and stdout.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "authproc/auth_peer.h"
#include "authproc/sanitizer_support.h"
#include "data/version_option.h"
#include "gui/app_font.h"
#include "platform/affinity.h"

#if defined(__SANITIZE_ADDRESS__)
// The browser engine frees some of its own objects with a size other than
// the one they were made with (Chromium's sized deletes): the check is off in
// this one process, which hosts the engine; every other program keeps it.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif

int main(int argc, char** argv) {
    if (kestrin::AsksForVersion(argc, argv)) {
        std::fputs(kestrin::VersionLine("kestrin-auth").c_str(), stdout);
        return 0;
    }
    // kestrin holds itself to one processor and a mask survives exec: the
    // browser and its helpers get back the processors kestrin had at start.
    // Before Qt starts threads, which inherit it.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--processors") != 0) continue;
        std::string error;
        if (!kestrin::platform::AllowProcessors(argv[i + 1], &error))
            std::fprintf(stderr, "kestrin-auth: %s\n", error.c_str());
    }
    // The engine draws with a context shared with the widgets'.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    kestrin::authproc::KeepGlDriverLoaded();   // the engine's start has opened OpenGL by now
    QApplication::setApplicationName(QStringLiteral("kestrin"));
    QApplication::setQuitOnLastWindowClosed(false);  // the peer quits, once it has told kestrin
    // The same font as kestrin's windows; the skin comes with the start message.
    kestrin::gui::ApplyApplicationFont();
    kestrin::authproc::AuthPeer peer;
    return QApplication::exec();
}
