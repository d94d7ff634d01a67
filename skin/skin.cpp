// Kestrin's skin: the skin data is ".SHE" followed by lines of name=#rrggbb
// in UTF-8 (the colours of the window's parts). It is drawn by a proxy over
// the application's style and its palette, not by a style sheet: Qt's style
// sheet machinery styles every widget anew, which costs more at start-up
// than all of our rules.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTreeWidget>
#include <cstring>
#include <optional>

namespace {

constexpr char kStyleName[] = "kestrin_skin";

using Colours = QHash<QString, QColor>;

// The lines after the magic; nullopt when one is not name=colour.
std::optional<Colours> ParseColours(const QString& text) {
    Colours colours;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) return std::nullopt;
        const QColor colour = QColor::fromString(line.mid(equals + 1).trimmed());
        if (!colour.isValid()) return std::nullopt;
        colours.insert(line.left(equals).trimmed(), colour);
    }
    return colours;
}

class SkinStyle : public QProxyStyle {
public:
    SkinStyle(QStyle* base, Colours colours) : QProxyStyle(base), colours_(std::move(colours)) {
        setObjectName(QLatin1String(kStyleName));
    }

    QPalette standardPalette() const override {
        QPalette palette = baseStyle()->standardPalette();
        if (Has("window")) palette.setColor(QPalette::Window, C("window"));
        if (Has("field")) palette.setColor(QPalette::Base, C("field"));
        return palette;
    }

    void polish(QWidget* widget) override {
        QProxyStyle::polish(widget);
        if (auto* bar = qobject_cast<QStatusBar*>(widget); bar && Has("statusBar")) {
            QPalette palette = bar->palette();
            palette.setColor(QPalette::Window, C("statusBar"));
            bar->setPalette(palette);
            bar->setAutoFillBackground(true);
        }
        if (qobject_cast<QPushButton*>(widget) || qobject_cast<QComboBox*>(widget)) widget->setAttribute(Qt::WA_Hover);
    }
    using QProxyStyle::polish;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        switch (element) {
        case PE_FrameTabWidget:
            if (Has("paneBorder")) {
                Box(painter, option->rect, Has("window") ? C("window") : option->palette.window().color(), C("paneBorder"), 0);
                return;
            }
            break;
        case PE_PanelButtonCommand:
            if (Has("button") && Has("buttonBorder")) {
                const bool enabled = option->state & State_Enabled;
                QColor fill = C("button");
                if (enabled && (option->state & (State_Sunken | State_On)) && Has("buttonPressed")) fill = C("buttonPressed");
                else if (enabled && (option->state & State_MouseOver) && Has("buttonHover")) fill = C("buttonHover");
                Box(painter, option->rect, fill, C("buttonBorder"), 3);
                return;
            }
            break;
        case PE_FrameGroupBox:
            if (Has("groupBorder")) {
                Box(painter, option->rect, QColor(), C("groupBorder"), 3);
                return;
            }
            break;
        case PE_FrameLineEdit:
        case PE_Frame:
            if (Has("fieldBorder") && IsField(widget)) {
                Box(painter, option->rect, QColor(), C("fieldBorder"), 0);
                return;
            }
            break;
        case PE_PanelLineEdit:
            if (Has("fieldBorder") && IsField(widget)) {
                Box(painter, option->rect, Has("field") ? C("field") : option->palette.base().color(), C("fieldBorder"), 0);
                return;
            }
            break;
        case PE_FrameFocusRect:
            // The skin marks no focus with a frame: the caret or the selection shows it.
            if (qobject_cast<const QPushButton*>(widget)) return;
            break;
        default:
            break;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        switch (element) {
        case CE_TabBarTabShape:
            if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option); tab && Has("tab") && Has("tabBorder")) {
                const bool selected = tab->state & State_Selected;
                const QRect r = tab->rect;
                Box(painter, r, selected && Has("tabSelected") ? C("tabSelected") : C("tab"), C("tabBorder"), 0);
                if (selected) {  // the selected tab opens into its page
                    painter->fillRect(QRect(r.left() + 1, r.bottom(), r.width() - 2, 1), Has("tabSelected") ? C("tabSelected") : C("tab"));
                }
                return;
            }
            break;
        case CE_TabBarTabLabel:
            if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
                tab && (tab->state & State_Selected) && Has("tabSelectedText")) {
                QStyleOptionTab copy(*tab);
                copy.palette.setColor(QPalette::WindowText, C("tabSelectedText"));
                copy.palette.setColor(QPalette::ButtonText, C("tabSelectedText"));
                QProxyStyle::drawControl(element, &copy, painter, widget);
                return;
            }
            break;
        case CE_PushButtonLabel:
            if (!(option->state & State_Enabled) && Has("buttonDisabledText")) {
                if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                    QStyleOptionButton copy(*button);
                    copy.palette.setColor(QPalette::Disabled, QPalette::ButtonText, C("buttonDisabledText"));
                    QProxyStyle::drawControl(element, &copy, painter, widget);
                    return;
                }
            }
            break;
        case CE_HeaderSection:
            if (Has("header")) {
                painter->fillRect(option->rect, C("header"));
                if (Has("headerBorder"))
                    painter->fillRect(QRect(option->rect.right(), option->rect.top(), 1, option->rect.height()), C("headerBorder"));
                return;
            }
            break;
        case CE_HeaderEmptyArea:
            if (Has("header")) {
                painter->fillRect(option->rect, C("header"));
                return;
            }
            break;
        case CE_ShapedFrame:
            if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
                frame && frame->frameShape == QFrame::StyledPanel && Has("fieldBorder") && IsField(widget)) {
                Box(painter, frame->rect, QColor(), C("fieldBorder"), 0);
                return;
            }
            break;
        default:
            break;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        if (control == CC_GroupBox && Has("groupTitle")) {
            if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option)) {
                // The title in the page's font, over the frame's top line.
                QStyleOptionGroupBox frame(*box);
                frame.subControls &= ~SC_GroupBoxLabel;
                const QRect title = subControlRect(CC_GroupBox, box, SC_GroupBoxLabel, widget);
                painter->save();
                if (!box->text.isEmpty() && (box->subControls & SC_GroupBoxLabel))
                    painter->setClipRegion(QRegion(box->rect).subtracted(title));
                QProxyStyle::drawComplexControl(control, &frame, painter, widget);
                painter->restore();
                if (!box->text.isEmpty() && (box->subControls & SC_GroupBoxLabel)) {
                    painter->setPen(C("groupTitle"));
                    painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, box->text);
                }
                return;
            }
        }
        if (control == CC_ComboBox && Has("fieldBorder")) {
            if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
                Box(painter, combo->rect, Has("field") ? C("field") : combo->palette.base().color(), C("fieldBorder"), 0);
                // The drop-down button as a small raised box with its arrow.
                QStyleOptionButton button;
                button.QStyleOption::operator=(*combo);
                button.rect = subControlRect(CC_ComboBox, combo, SC_ComboBoxArrow, widget).adjusted(0, 1, -1, -1);
                button.state &= ~(State_MouseOver | State_HasFocus);
                if (combo->activeSubControls & SC_ComboBoxArrow && combo->state & State_Sunken) button.state |= State_Sunken;
                baseStyle()->drawPrimitive(PE_PanelButtonBevel, &button, painter, widget);
                QStyleOption arrow(button);
                arrow.rect = button.rect.adjusted(3, 3, -3, -3);
                baseStyle()->drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
                return;
            }
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

    // Tabs: the text with 3px above and below and 10px either side, in a 1px frame.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (Has("tab") && metric == PM_TabBarTabHSpace) return 2 * 10 + 2;
        if (Has("tab") && metric == PM_TabBarTabVSpace) return 2 * 3 + 2;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        if (type == CT_TabBarTab && Has("tab")) return size;
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }

    // Group boxes: the frame 6px below the top, the title 6px in over its top line.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        if (control == CC_GroupBox && Has("groupTitle")) {
            if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option)) {
                if (sub == SC_GroupBoxFrame) return box->rect.adjusted(0, kGroupMarginTop, 0, 0);
                if (sub == SC_GroupBoxLabel) {
                    const QSize text = box->fontMetrics.size(Qt::TextShowMnemonic, box->text);
                    return QRect(box->rect.left() + kGroupTitleLeft, box->rect.top(), text.width(), text.height());
                }
                if (sub == SC_GroupBoxContents) return box->rect.adjusted(1, kGroupMarginTop + 1, -1, -1);
            }
        }
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }

private:
    static constexpr int kGroupMarginTop = 6, kGroupTitleLeft = 6;

    // The widgets framed as fields; other frames keep the base style's look.
    static bool IsField(const QWidget* widget) {
        return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
               qobject_cast<const QTreeWidget*>(widget) || qobject_cast<const QComboBox*>(widget);
    }

    bool Has(const char* name) const { return colours_.contains(QLatin1String(name)); }
    QColor C(const char* name) const { return colours_.value(QLatin1String(name)); }

    // A 1px frame in `border` around `rect`, filled with `fill` when valid.
    static void Box(QPainter* painter, const QRect& rect, const QColor& fill, const QColor& border, int radius) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, radius > 0);
        painter->setPen(QPen(border, 1));
        painter->setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
        const QRectF r = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
        if (radius > 0) painter->drawRoundedRect(r, radius, radius);
        else painter->drawRect(r);
        painter->restore();
    }

    Colours colours_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int SkinH_AttachRes(const unsigned char* data, int size,
                                                                      const char* password, int, int, int) {
    static constexpr char kMagic[] = ".SHE";
    constexpr int kMagicSize = sizeof kMagic - 1;
    if (!data || size < kMagicSize || std::memcmp(data, kMagic, kMagicSize) != 0) return 1;
    // This skin format carries no password; a skin that asks for one is not ours.
    if (password && *password) return 2;
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application) return 3;
    std::optional<Colours> colours =
        ParseColours(QString::fromUtf8(reinterpret_cast<const char*>(data) + kMagicSize, size - kMagicSize));
    if (!colours) return 4;
    // Over the style the application has (a skin attached before is replaced, not stacked).
    QStyle* current = QApplication::style();
    if (current->objectName() == QLatin1String(kStyleName))
        current = static_cast<QProxyStyle*>(current)->baseStyle();
    QStyle* base = QStyleFactory::create(current->name());
    if (!base) return 3;
    auto* style = new SkinStyle(base, std::move(*colours));
    QApplication::setStyle(style);
    QApplication::setPalette(style->standardPalette());
    return 0;
}
