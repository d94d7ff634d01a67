#include "gui/state_binding.h"

#include <algorithm>

#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QHash>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <memory>

#include "state/action_table.h"
#include "gui/click_label.h"
#include "state/window_state.h"

namespace kestrin::gui {

namespace {

constexpr int kRowIdRole = Qt::UserRole + 1;

QString Q(const std::string& text) { return QString::fromStdString(text); }

void BindLineEdit(QLineEdit* edit, state::TextField& field) {
    new Binding(edit, field, [edit, &field] {
        QString text = Q(field.Text());
        if (edit->text() != text) edit->setText(text);
    });
    QObject::connect(edit, &QLineEdit::textEdited, edit,
                     [&field](const QString& text) { field.SetText(text.toStdString()); });
}

// A log that keeps its last lines: each change shows only what was added,
// never the whole text again, and the widget keeps as many lines.
void BindLog(QPlainTextEdit* edit, state::TextField& field) {
    edit->setMaximumBlockCount(static_cast<int>(field.LastLinesKept()) + 1);  // the last line's end opens one more
    auto shown = std::make_shared<state::TextField::Mark>();
    auto updating = std::make_shared<bool>(false);
    new Binding(edit, field, [edit, &field, shown, updating] {
        state::TextField::Since since = field.TextSince(*shown);
        *shown = since.mark;
        if (*updating || (since.text.empty() && !since.whole)) return;
        *updating = true;
        if (since.whole) {
            edit->setPlainText(ToWidgetText(since.text));
        } else {
            QScrollBar* bar = edit->verticalScrollBar();
            const bool atEnd = bar->value() == bar->maximum();
            QTextCursor cursor(edit->document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(ToWidgetText(since.text));
            if (atEnd) bar->setValue(bar->maximum());
        }
        *updating = false;
    });
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, &field, updating] {
        if (*updating) return;
        // What the user typed becomes the text; the binding only notes it.
        *updating = true;
        field.SetText(FromWidgetText(edit->toPlainText()));
        *updating = false;
    });
}

void BindPlainText(QPlainTextEdit* edit, state::TextField& field) {
    if (field.LastLinesKept() > 0) {
        BindLog(edit, field);
        return;
    }
    auto updating = std::make_shared<bool>(false);
    new Binding(edit, field, [edit, &field, updating] {
        QString wanted = ToWidgetText(field.Text());
        QString shown = edit->toPlainText();
        if (shown == wanted) return;
        *updating = true;
        edit->setPlainText(wanted);
        *updating = false;
    });
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, &field, updating] {
        if (!*updating) field.SetText(FromWidgetText(edit->toPlainText()));
    });
}

void BindLabel(QLabel* label, state::TextField& field) {
    new Binding(label, field, [label, &field] { label->setText(ToWidgetText(field.Text())); });
}

void BindCheck(QAbstractButton* button, state::CheckField& field, const state::ActionTable& actions) {
    new Binding(button, field, [button, &field] {
        if (button->isChecked() != field.Checked()) button->setChecked(field.Checked());
    });
    QObject::connect(button, &QAbstractButton::toggled, button, [&field](bool on) { field.SetChecked(on); });
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [&actions, name = field.Name()] { actions.RunIfAny(name); });
}

void BindCombo(QComboBox* combo, state::ComboField& field) {
    new Binding(combo, field, [combo, &field] {
        QSignalBlocker block(combo);
        std::vector<state::ComboItem> items = field.Items();
        bool same = combo->count() == static_cast<int>(items.size());
        for (int i = 0; same && i < combo->count(); ++i) {
            const state::ComboItem& item = items[static_cast<std::size_t>(i)];
            same = combo->itemText(i) == Q(item.text) &&
                   combo->itemData(i).toLongLong() == static_cast<qlonglong>(item.value);
        }
        if (!same) {
            combo->clear();
            for (const state::ComboItem& item : items)
                combo->addItem(Q(item.text), QVariant::fromValue(static_cast<qlonglong>(item.value)));
        }
        combo->setPlaceholderText(Q(field.PlaceholderText()));
        combo->setCurrentIndex(field.SelectedIndex());
    });
    QObject::connect(combo, &QComboBox::activated, combo, [&field](int index) { field.Select(index); });
}

void BindPicture(QLabel* label, state::PictureField& field) {
    new Binding(label, field, [label, &field] {
        std::string bytes = field.Bytes();
        QPixmap pixmap;
        if (!bytes.empty() &&
            pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<uint>(bytes.size())))
            label->setPixmap(pixmap.scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        else
            label->clear();
    });
}

void BindList(QTreeWidget* tree, state::ListField& field, const state::ActionTable& actions) {
    auto updating = std::make_shared<bool>(false);
    bool checkable = field.Kind() == state::ControlKind::CheckListView;
    new Binding(tree, field, [tree, &field, updating, checkable] {
        std::vector<state::ListRow> rows = field.Rows();
        *updating = true;
        bool sameRows = tree->topLevelItemCount() == static_cast<int>(rows.size());
        for (int i = 0; sameRows && i < tree->topLevelItemCount(); ++i)
            sameRows = tree->topLevelItem(i)->data(0, kRowIdRole).toULongLong() == rows[static_cast<std::size_t>(i)].id;
        if (!sameRows) {
            tree->clear();
            QList<QTreeWidgetItem*> items;
            for (const state::ListRow& row : rows) {
                auto* item = new QTreeWidgetItem;
                item->setData(0, kRowIdRole, QVariant::fromValue(static_cast<qulonglong>(row.id)));
                if (!checkable) item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
                items.append(item);
            }
            tree->addTopLevelItems(items);
        }
        std::optional<std::uint64_t> current = field.CurrentRow();
        QTreeWidgetItem* currentItem = nullptr;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = tree->topLevelItem(i);
            const state::ListRow& row = rows[static_cast<std::size_t>(i)];
            // Data columns past the headers are the code's, not shown.
            const int shown = std::min(static_cast<int>(row.columns.size()), tree->columnCount());
            for (int c = 0; c < shown; ++c) {
                QString text = Q(row.columns[static_cast<std::size_t>(c)]);
                if (item->text(c) != text) item->setText(c, text);
            }
            if (checkable) {
                Qt::CheckState state = row.checked ? Qt::Checked : Qt::Unchecked;
                if (item->checkState(0) != state || item->data(0, Qt::CheckStateRole).isNull())
                    item->setCheckState(0, state);
            }
            if (item->isSelected() != row.selected) item->setSelected(row.selected);
            if (current == row.id) currentItem = item;
        }
        if (tree->currentItem() != currentItem) {
            if (currentItem)
                tree->setCurrentItem(currentItem, 0, QItemSelectionModel::NoUpdate);
            else
                tree->setCurrentItem(nullptr);
        }
        *updating = false;
    });
    auto idOf = [](QTreeWidgetItem* item) { return item->data(0, kRowIdRole).toULongLong(); };
    QObject::connect(tree, &QTreeWidget::itemChanged, tree, [&field, updating, idOf](QTreeWidgetItem* item, int column) {
        if (*updating || column != 0) return;
        field.SetChecked(idOf(item), item->checkState(0) == Qt::Checked);
    });
    QObject::connect(tree, &QTreeWidget::itemSelectionChanged, tree, [tree, &field, updating, idOf] {
        if (*updating) return;
        std::vector<std::uint64_t> ids;
        for (QTreeWidgetItem* item : tree->selectedItems()) ids.push_back(idOf(item));
        field.SetSelection(ids);
    });
    QObject::connect(tree, &QTreeWidget::currentItemChanged, tree,
                     [&field, &actions, updating, idOf](QTreeWidgetItem* item, QTreeWidgetItem*) {
                         if (*updating) return;
                         field.SetCurrentRow(item ? std::optional<std::uint64_t>(idOf(item)) : std::nullopt);
                         actions.RunIfAny(field.Name() + ".currentRowChanged");
                     });
    QObject::connect(tree->header(), &QHeaderView::sectionClicked, tree,
                     [&field, &actions](int column) { actions.RunIndexed(field.Name() + ".headerClicked", column); });
}

void BindTimer(QTimer* timer, state::TimerField& field, const state::ActionTable& actions) {
    new Binding(timer, field, [timer, &field] {
        int period = field.PeriodMs();
        if (period <= 0) {
            timer->stop();
        } else if (!timer->isActive() || timer->interval() != period) {
            timer->start(period);
        }
    });
    // A handler that shows a box runs a nested event loop, in which the same
    // timer can fall due again: that tick is skipped, never run inside itself.
    auto busy = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, timer, [&actions, name = field.Name(), busy] {
        if (*busy) return;
        *busy = true;
        // A timer whose work runs on a worker of its own (postingTimer) has no action.
        actions.RunIfAny(name);
        *busy = false;
    });
}

}  // namespace

Binding::Binding(QObject* target, state::Control& control, std::function<void()> refresh)
    : QObject(target), target_(target), control_(control), refresh_(std::move(refresh)) {
    handle_ = control_.Subscribe([this] { Schedule(); });
    Apply();
}

Binding::~Binding() { control_.Unsubscribe(handle_); }

void Binding::Schedule() {
    if (QThread::currentThread() == thread()) {
        Apply();
        return;
    }
    if (pending_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            pending_ = false;
            Apply();
        },
        Qt::QueuedConnection);
}

void Binding::Apply() {
    if (auto* widget = qobject_cast<QWidget*>(target_)) {
        bool visible = control_.Visible();
        if (widget->isHidden() == visible) widget->setHidden(!visible);
        bool enabled = control_.Enabled();
        if (widget->isEnabled() != enabled) widget->setEnabled(enabled);
    }
    refresh_();
}

QString ToWidgetText(const std::string& text) { return Q(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

std::string FromWidgetText(const QString& text) {
    QString lf = text;
    lf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lf.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return lf.replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toStdString();
}

void BindControls(QWidget* root, state::WindowState& window, const state::ActionTable& actions) {
    // One walk of the window's objects instead of a search per control.
    QHash<QString, QTimer*> timers;
    QHash<QString, QWidget*> widgets;
    for (QObject* object : root->findChildren<QObject*>()) {
        const QString name = object->objectName();
        if (name.isEmpty()) continue;
        if (auto* timer = qobject_cast<QTimer*>(object))
            timers.insert(name, timer);
        else if (object->isWidgetType() && !widgets.contains(name))
            widgets.insert(name, static_cast<QWidget*>(object));
    }
    for (state::Control* control : window.Controls()) {
        const QString name = Q(control->Name());
        if (QTimer* timer = timers.value(name)) {
            if (auto* field = dynamic_cast<state::TimerField*>(control)) BindTimer(timer, *field, actions);
            continue;
        }
        QWidget* widget = widgets.value(name);
        if (!widget) continue;
        if (auto* field = dynamic_cast<state::TextField*>(control)) {
            if (auto* edit = qobject_cast<QLineEdit*>(widget))
                BindLineEdit(edit, *field);
            else if (auto* text = qobject_cast<QPlainTextEdit*>(widget))
                BindPlainText(text, *field);
            else if (auto* label = qobject_cast<QLabel*>(widget))
                BindLabel(label, *field);
        } else if (auto* check = dynamic_cast<state::CheckField*>(control)) {
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) BindCheck(button, *check, actions);
        } else if (auto* combo = dynamic_cast<state::ComboField*>(control)) {
            if (auto* box = qobject_cast<QComboBox*>(widget)) BindCombo(box, *combo);
        } else if (auto* list = dynamic_cast<state::ListField*>(control)) {
            if (auto* tree = qobject_cast<QTreeWidget*>(widget)) BindList(tree, *list, actions);
        } else if (auto* picture = dynamic_cast<state::PictureField*>(control)) {
            if (auto* label = qobject_cast<QLabel*>(widget)) BindPicture(label, *picture);
        } else if (dynamic_cast<state::ButtonField*>(control)) {
            new Binding(widget, *control, [] {});
            const std::string controlName = control->Name();
            if (auto* button = qobject_cast<QAbstractButton*>(widget))
                QObject::connect(button, &QAbstractButton::clicked, button,
                                 [&actions, controlName] { actions.Run(controlName); });
            else if (auto* clickable = qobject_cast<ClickLabel*>(widget))
                QObject::connect(clickable, &ClickLabel::pressed, clickable,
                                 [&actions, controlName] { actions.Run(controlName); });
            else if (auto* link = qobject_cast<QLabel*>(widget))
                QObject::connect(link, &QLabel::linkActivated, link,
                                 [&actions, controlName] { actions.Run(controlName); });
        }
    }
}

}  // namespace kestrin::gui
