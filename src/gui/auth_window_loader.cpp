#include "gui/auth_window_loader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include "gui/browser_gl_context.h"
#include "platform/install_layout.h"

namespace kestrin::gui {

AuthWindowLoad CreateAuthWindow(app::App& app, QWidget* parent) {
    static CreateAuthWindowFunction create = nullptr;
    static QString failure;
    if (!create) {
        QStringList candidates;
        if (qEnvironmentVariableIsSet("KESTRIN_AUTH_MODULE")) candidates << qEnvironmentVariable("KESTRIN_AUTH_MODULE");
        // Installed: PREFIX/lib/kestrin beside PREFIX/bin; then the build tree.
        candidates << QString::fromStdString((platform::InstalledLibDir() / "libkestrin_auth.so").string());
#ifdef KESTRIN_AUTH_MODULE_BUILD_PATH
        candidates << QStringLiteral(KESTRIN_AUTH_MODULE_BUILD_PATH);
#endif
        failure.clear();
        ShareOpenGLContextForBrowser();
        for (const QString& path : candidates) {
            if (!QFileInfo::exists(path)) continue;
            QLibrary library(path);
            auto function = reinterpret_cast<CreateAuthWindowFunction>(library.resolve("kestrin_CreateAuthWindow"));
            if (function) {
                create = function;  // the library stays loaded for the run
                break;
            }
            failure = library.errorString();
        }
        if (!create) {
            if (failure.isEmpty()) failure = QStringLiteral("libkestrin_auth.so not found");
            return {nullptr, failure};
        }
    }
    return {create(app, parent), {}};
}

}  // namespace kestrin::gui
