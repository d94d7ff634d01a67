#pragma once
#include <vector>

namespace kestrin::gui {

// Widget kinds of the window tables.
enum class WidgetKind {
    Group,
    Label,
    ClickLabel,
    Link,
    Button,
    Check,
    Radio,
    Edit,
    MultiEdit,
    ReadOnlyMultiEdit,
    Combo,
    List,
    CheckList,
    Picture,
};

// One widget: its parent group (nullptr: the page), the control name (or an
// internal name for groups, nullptr for plain labels), kind, place in the
// classic 9-point pixels, and caption or default text ("\r\n" for breaks).
// A width or height of 0 takes the text's own size.
struct WidgetSpec {
    const char* parent;
    const char* name;
    WidgetKind kind;
    int x, y, w, h;
    const char* text;
};

struct PageSpec {
    const char* caption;
    std::vector<WidgetSpec> widgets;
};

// The eight pages of MainWindow, in tab order.
const std::vector<PageSpec>& MainWindowPages();
// AuthWindow's widgets, except the browser, which is created apart.
const std::vector<WidgetSpec>& AuthWindowWidgets();
// OwnerBindWindow's widgets, except its close button.
const std::vector<WidgetSpec>& OwnerBindWindowWidgets();

}  // namespace kestrin::gui
