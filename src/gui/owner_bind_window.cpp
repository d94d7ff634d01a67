#include "gui/owner_bind_window.h"

#include <QPushButton>

#include "app/app.h"
#include "gui/page_layout.h"
#include "gui/state_binding.h"
#include "gui/widget_factory.h"

namespace kestrin::gui {

OwnerBindWindow::OwnerBindWindow(app::App& app, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ownerBindWindow"));
    setWindowTitle(QString::fromUtf8(kOwnerBindWindowTitle));
    setModal(false);
    const Scale scale = Scale::ForApplicationFont(0);
    BuildWidgets(this, OwnerBindWindowWidgets(), scale, app.State());
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("ownerBindCloseButton"));
    close->setGeometry(scale(104), scale(344), scale(80), scale(28));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(scale(288), scale(384));
    BindControls(this, app.State(), app.Actions());
    // However it is closed (the button, Esc, the title bar), the binding ends.
    connect(this, &QDialog::finished, this, [&app] { app.OwnerBinding().WindowClosed(); });
}

void OwnerBindWindow::Open() {
    show();
    raise();
    activateWindow();
}

}  // namespace kestrin::gui
