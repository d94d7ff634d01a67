#include "gui/app_font.h"

#include <QApplication>
#include <QFont>

namespace kestrin::gui {

void ApplyApplicationFont() {
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Sans Serif")});
    if (font.pointSizeF() < 9) font.setPointSizeF(9);
    QApplication::setFont(font);
}

}  // namespace kestrin::gui
