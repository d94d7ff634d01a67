#include "gui/browser_gl_context.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

// Exported by Qt's GUI library, which sets it from its own start-up when
// Qt::AA_ShareOpenGLContexts is set early; its header is not public.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace kestrin::gui {

void ShareOpenGLContextForBrowser() {
    if (QOpenGLContext::globalShareContext()) return;
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    context->setFormat(QSurfaceFormat::defaultFormat());
    // Kept even when it cannot be made, as Qt does: the engine then draws
    // without OpenGL, while with no context at all it crashes.
    context->create();
    qt_gl_set_global_share_context(context);
    // Widgets made from now on share with it, the browser's view among them.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace kestrin::gui
