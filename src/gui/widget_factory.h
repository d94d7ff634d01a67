#pragma once
#include <QMap>
#include <QString>
#include <vector>

#include "gui/page_layout.h"

class QTabWidget;
class QWidget;

namespace kestrin::state {
class WindowState;
}

namespace kestrin::gui {

// Classic 9-point pixels to this screen's pixels: the factor follows the
// width of a CJK character in the application font, so a larger font gives
// a larger window with the same arrangement.
struct Scale {
    double factor = 1.0;
    int lineHeight = 16;  // a single-line control is at least this tall
    int yOffset = 0;      // added to the y of widgets placed on the page itself

    static Scale ForApplicationFont(int yOffset);
    int operator()(int classicPixels) const;
};

// Creates the widgets of `specs` on `page` (object names set, captions and
// fixed texts in place; texts of bound controls come from WindowState).
// `substitutions` fills "{…}" marks in captions.
void BuildWidgets(QWidget* page, const std::vector<WidgetSpec>& specs, const Scale& scale,
                  const state::WindowState& window, const QMap<QString, QString>& substitutions = {});

// The main window's eight pages on one tab widget, each scrolling on a
// small screen.
QTabWidget* BuildMainPages(QWidget* parent, const state::WindowState& window,
                           const QMap<QString, QString>& substitutions);

// Widget text of a caption: CRLF as LF, marks substituted.
QString CaptionText(const char* text, const QMap<QString, QString>& substitutions);

}  // namespace kestrin::gui
