#include "gui/app_font.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>

namespace kestrin::gui {

void ApplyApplicationFont() {
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Sans Serif")});
    if (font.pointSizeF() < 9) font.setPointSizeF(9);
    QFontMetricsF metrics(font);
    qreal halfEm = metrics.horizontalAdvance(QChar(0x4E2D)) / 2;
    qreal blank = metrics.horizontalAdvance(QLatin1Char(' '));
    if (halfEm > blank) font.setWordSpacing(halfEm - blank);
    QApplication::setFont(font);
}

void PrepareQtApplication() {
    // The embedded browser of the authorization window needs shared contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace kestrin::gui
