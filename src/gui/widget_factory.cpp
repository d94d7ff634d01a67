#include "gui/widget_factory.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>

#include "gui/click_label.h"
#include "state/window_state.h"

namespace kestrin::gui {

namespace {

// Captions leave blank runs for an edit box to sit in ("返利比例：      %"); the
// classic font drew a blank half a character wide, so they are drawn with
// en spaces, which keep that width in any font.
QString WithClassicBlanks(QString text) { return text.replace(QLatin1Char(' '), QChar(0x2002)); }

// A check box whose caption keeps its text but is drawn with classic blanks.
class GapCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    QSize sizeHint() const override {
        QSize size = QCheckBox::sizeHint();
        return {size.width() + fontMetrics().horizontalAdvance(QString(text().count(QLatin1Char(' ')), QChar(0x2002))) -
                    fontMetrics().horizontalAdvance(QString(text().count(QLatin1Char(' ')), QLatin1Char(' '))),
                size.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        // A caption too long for its place breaks at its blank run, as the
        // classic box wrapped it; the caption itself stays as it is.
        if (property("wrapAtBlankRun").toBool())
            option.text.replace(QStringLiteral("    "), QStringLiteral("\n"));
        option.text = WithClassicBlanks(option.text);
        painter.drawControl(QStyle::CE_CheckBox, option);
    }
};

// Several lines at the classic spacing, denser than the CJK font's own.
QString DenseRichText(const QString& text) {
    QString html = WithClassicBlanks(text).toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p style=\"line-height:80%; margin:0; white-space:pre-wrap\">%1</p>").arg(html);
}

// Column headers and widths come from the list's state, so the window and
// the workers agree on them.
void SetUpList(QTreeWidget* tree, const state::ListField* field, const Scale& scale) {
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setAllColumnsShowFocus(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    tree->header()->setSectionsClickable(true);
    tree->header()->setStretchLastSection(false);
    if (!field) return;
    QStringList headers;
    for (const state::ListColumn& column : field->Columns()) headers << QString::fromStdString(column.header);
    tree->setHeaderLabels(headers);
    for (int i = 0; i < static_cast<int>(field->Columns().size()); ++i) {
        int width = field->Columns()[static_cast<std::size_t>(i)].width;
        if (width == 0)
            tree->setColumnHidden(i, true);
        else
            tree->setColumnWidth(i, scale(width));
    }
}

}  // namespace

Scale Scale::ForApplicationFont(int yOffset) {
    QFontMetricsF metrics(QApplication::font());
    Scale scale;
    // The classic window was drawn with 12-pixel CJK characters.
    scale.factor = std::max(1.0, metrics.horizontalAdvance(QChar(0x4E2D)) / 12.0);
    scale.lineHeight = static_cast<int>(std::ceil(metrics.height())) + 4;
    scale.yOffset = yOffset;
    return scale;
}

int Scale::operator()(int classicPixels) const { return static_cast<int>(std::lround(classicPixels * factor)); }

QString CaptionText(const char* text, const QMap<QString, QString>& substitutions) {
    QString caption = QString::fromUtf8(text ? text : "");
    for (auto it = substitutions.begin(); it != substitutions.end(); ++it) caption.replace(it.key(), it.value());
    return caption.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

void BuildWidgets(QWidget* page, const std::vector<WidgetSpec>& specs, const Scale& scale,
                  const state::WindowState& window, const QMap<QString, QString>& substitutions) {
    QHash<QString, QWidget*> groups;
    for (const WidgetSpec& spec : specs) {
        QWidget* parent = spec.parent ? groups.value(QString::fromUtf8(spec.parent), page) : page;
        QString caption = CaptionText(spec.text, substitutions);
        QWidget* widget = nullptr;
        bool singleLine = false;
        switch (spec.kind) {
            case WidgetKind::Group:
                widget = new QGroupBox(caption, parent);
                groups.insert(QString::fromUtf8(spec.name), widget);
                break;
            case WidgetKind::Label: {
                auto* label = new QLabel(parent);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                bool lines = spec.w > 0 && spec.h > 20;
                label->setWordWrap(lines);
                // Labels bound to WindowState get their text from it, plainly.
                if (spec.name) {
                    label->setTextFormat(Qt::PlainText);
                } else if (lines || caption.contains(QLatin1Char('\n'))) {
                    label->setTextFormat(Qt::RichText);
                    label->setText(DenseRichText(caption));
                } else {
                    label->setTextFormat(Qt::PlainText);
                    label->setText(WithClassicBlanks(caption));
                }
                widget = label;
                break;
            }
            case WidgetKind::ClickLabel: {
                auto* label = new ClickLabel(caption, parent);
                label->setCursor(Qt::PointingHandCursor);
                widget = label;
                break;
            }
            case WidgetKind::Link: {
                auto* label = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(caption.toHtmlEscaped()), parent);
                label->setTextFormat(Qt::RichText);
                label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
                label->setToolTip(caption);
                widget = label;
                break;
            }
            case WidgetKind::Button:
                widget = new QPushButton(caption, parent);
                break;
            case WidgetKind::Check: {
                auto* check = new GapCheckBox(caption, parent);
                bool wraps = QFontMetrics(check->font()).horizontalAdvance(caption) + scale(20) > scale(spec.w);
                check->setProperty("wrapAtBlankRun", wraps);
                widget = check;
                singleLine = !wraps;
                break;
            }
            case WidgetKind::Radio:
                widget = new QRadioButton(caption, parent);
                singleLine = true;
                break;
            case WidgetKind::Edit:
                widget = new QLineEdit(parent);
                singleLine = true;
                break;
            case WidgetKind::MultiEdit:
            case WidgetKind::ReadOnlyMultiEdit: {
                auto* edit = new QPlainTextEdit(parent);
                edit->setReadOnly(spec.kind == WidgetKind::ReadOnlyMultiEdit);
                edit->setTabChangesFocus(true);
                widget = edit;
                break;
            }
            case WidgetKind::Combo:
                widget = new QComboBox(parent);
                singleLine = true;
                break;
            case WidgetKind::List:
            case WidgetKind::CheckList: {
                auto* tree = new QTreeWidget(parent);
                SetUpList(tree, dynamic_cast<const state::ListField*>(window.Find(spec.name ? spec.name : "")),
                          scale);
                widget = tree;
                break;
            }
            case WidgetKind::Picture: {
                auto* label = new QLabel(parent);
                label->setAlignment(Qt::AlignCenter);
                label->setFrameShape(QFrame::StyledPanel);
                widget = label;
                break;
            }
        }
        if (spec.name) widget->setObjectName(QString::fromUtf8(spec.name));

        int x = scale(spec.x);
        int y = scale(spec.y) + (parent == page ? scale.yOffset : 0);
        int w = spec.w > 0 ? scale(spec.w) : widget->sizeHint().width();
        int h = spec.h > 0 ? scale(spec.h) : std::max(widget->sizeHint().height(), scale.lineHeight - 4);
        if (singleLine && h < scale.lineHeight) {
            // Keep the classic middle line when the font needs more height.
            y -= (scale.lineHeight - h) / 2;
            h = scale.lineHeight;
        }
        widget->setGeometry(x, y, w, h);
    }
}

QTabWidget* BuildMainPages(QWidget* parent, const state::WindowState& window,
                           const QMap<QString, QString>& substitutions) {
    // The classic page area below the tab headers; its places count from
    // the tab control's top edge.
    constexpr int kPageWidth = 824;
    constexpr int kPageHeight = 384;
    constexpr int kTabHeaderClassic = 18;
    Scale scale = Scale::ForApplicationFont(0);
    scale.yOffset = -scale(kTabHeaderClassic);
    auto* tabs = new QTabWidget(parent);
    tabs->setObjectName(QStringLiteral("mainTabs"));
    for (const PageSpec& spec : MainWindowPages()) {
        // Each page takes its place before its widgets exist: moving a
        // widget tree to another parent resolves each one's style, font and
        // palette again, for no change.
        auto* scroller = new QScrollArea;
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        tabs->addTab(scroller, QString::fromUtf8(spec.caption));
        auto* page = new QWidget;
        page->setFixedSize(scale(kPageWidth), scale(kPageHeight));
        scroller->setWidget(page);
        BuildWidgets(page, spec.widgets, scale, window, substitutions);
    }
    return tabs;
}

}  // namespace kestrin::gui
