#include "gui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "app/app.h"
#include "gui/auth_window_process.h"
#include "gui/hidden_page_fetcher.h"
#include "gui/owner_bind_window.h"
#include "gui/page_layout.h"
#include "gui/qt_user_interface.h"
#include "gui/state_binding.h"
#include "gui/widget_factory.h"

namespace kestrin::gui {

namespace {

QString ShortUrlDomain(const std::string& apiUrl) {
    QString host = QUrl(QString::fromStdString(apiUrl)).host();
    return host.isEmpty() ? QStringLiteral("新浪") : host;
}

}  // namespace

MainWindow::MainWindow(app::App& app, QtUserInterface& ui, QWidget* parent)
    : QMainWindow(parent), app_(app), ui_(ui) {
    setWindowTitle(QString::fromUtf8(kMainWindowTitle));
    QMap<QString, QString> marks;
    marks.insert(QStringLiteral("{短链域名}"), ShortUrlDomain(app_.Config().Get("ShortUrlApiUrl")));
    tabs_ = BuildMainPages(this, app_.State(), marks);
    setCentralWidget(tabs_);
    const Scale scale = Scale::ForApplicationFont(0);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("statusBar"));
    auto* statusText = new QLabel(bar);
    statusText->setObjectName(QStringLiteral("statusBarText"));
    bar->addWidget(statusText, 1);
    setStatusBar(bar);

    for (const char* name : {"refreshTokenTimer", "postingTimer"}) {
        auto* timer = new QTimer(this);
        timer->setObjectName(QString::fromUtf8(name));
    }

    AttachMenu("collectedGoodsList", AddMenu("goodsListMenu", {{"addSelectedToPostingMenuItem", "把所选商品加入发单页"},
                                                               {"addPageToPostingMenuItem", "把本页商品加入发单页"}}));
    AttachMenu("postingGoodsList", AddMenu("postingListMenu", {{"deleteSelectedGoodsMenuItem", "删除所选中商品"},
                                                               {"deleteAllGoodsMenuItem", "全部删除"}}));
    AttachMenu("wechatGroupList",
               AddMenu("groupListMenu", {{"checkAllMenuItem", "全选"}, {"uncheckAllMenuItem", "全不选"}}));

    BindControls(this, app_.State(), app_.Actions());
    // The status bar's one part is a label inside it.
    new Binding(statusText, app_.State().statusBar,
                [statusText, &field = app_.State().statusBar] { statusText->setText(QString::fromStdString(field.Text())); });
    // The two hidden browser boxes only load their pages; nothing of them is shown.
    for (state::BrowserField* field : {&app_.State().noticeBrowser, &app_.State().promoBrowser})
        fetchers_.push_back(new HiddenPageFetcher(app.Engine(), *field, this));

    authWindow_ = new AuthWindowProcess(app_, this);
    ui_.SetAuthWindowHandlers([this] { OpenAuthWindow(); }, [this] { CloseAuthWindow(); });
    // After the window's bindings: it binds its own widgets.
    ownerBindWindow_ = new OwnerBindWindow(app_, this);
    ui_.SetOwnerBindWindowHandler([this] { ownerBindWindow_->Open(); });

    move(50, 50);
    QSize chrome = sizeHint() - tabs_->sizeHint();
    resize(std::max(scale(829), tabs_->sizeHint().width() + 4), tabs_->sizeHint().height() + std::max(chrome.height(), 24));
}

MainWindow::~MainWindow() {
    ui_.SetAuthWindowHandlers({}, {});
    ui_.SetOwnerBindWindowHandler({});
    delete authWindow_;
}

QMenu* MainWindow::AddMenu(const char* name, const std::vector<std::pair<const char*, const char*>>& items) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QString::fromUtf8(name));
    for (const auto& [itemName, caption] : items) {
        QAction* action = menu->addAction(QString::fromUtf8(caption));
        action->setObjectName(QString::fromUtf8(itemName));
        connect(action, &QAction::triggered, this, [this, n = std::string(itemName)] { app_.Actions().Run(n); });
    }
    return menu;
}

void MainWindow::AttachMenu(const char* listName, QMenu* menu) {
    auto* tree = findChild<QTreeWidget*>(QString::fromUtf8(listName));
    if (!tree) return;
    connect(tree, &QWidget::customContextMenuRequested, menu, [tree, menu](const QPoint& pos) {
        // Only a click on a row pops the menu up.
        if (tree->itemAt(pos)) menu->popup(tree->viewport()->mapToGlobal(pos));
    });
}

bool MainWindow::OpenAuthWindow() { return authWindow_->Open(pos() + QPoint(50, 50)); }

bool MainWindow::AuthWindowOpen() const { return authWindow_->IsOpen(); }

void MainWindow::CloseAuthWindow() { authWindow_->Close(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the run, the authorization window with it.
    CloseAuthWindow();
    ownerBindWindow_->close();
    event->accept();
    if (closeHandler_)
        closeHandler_();
    else
        QApplication::quit();
}

}  // namespace kestrin::gui
