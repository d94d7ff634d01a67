#include <QAbstractButton>
#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEngineView>
#include <thread>

#include "auth_window_test.h"
#include "authproc/auth_window.h"
#include "gui/auth_window_process.h"
#include "gui/app_font.h"
#include "gui/owner_bind_window.h"
#include "gui/widget_factory.h"
#include "gui_rig.h"
#include "main_window_test.h"
#include "x_windows.h"
#include "startup_tests.h"
#include "screenshots.h"
#include "settings_window_test.h"
#include "platform/profile_file.h"
#include "platform/secret_seal.h"
#include "support/qr_reader.h"
#include "support/sim_process.h"

using kestrin::gui::testing::DismissMessagesDuring;
using kestrin::gui::testing::GuiRig;

namespace {

// What the user sees in a control: caption of a button or link, text of an edit.
QString ShownText(QWidget* widget) {
    if (auto* b = qobject_cast<QAbstractButton*>(widget)) return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(widget)) return e->text();
    if (auto* p = qobject_cast<QPlainTextEdit*>(widget)) return p->toPlainText();
    if (auto* c = qobject_cast<QComboBox*>(widget)) return c->currentIndex() < 0 ? c->placeholderText() : c->currentText();
    if (auto* l = qobject_cast<QLabel*>(widget))
        return l->textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(l->text()).toPlainText() : l->text();
    return {};
}

QStringList Headers(QTreeWidget* tree) {
    QStringList headers;
    for (int i = 0; i < tree->columnCount(); ++i) headers << tree->headerItem()->text(i);
    return headers;
}

QList<int> HiddenColumns(QTreeWidget* tree) {
    QList<int> hidden;
    for (int i = 0; i < tree->columnCount(); ++i)
        if (tree->isColumnHidden(i)) hidden << i;
    return hidden;
}

void RightClickRow(QTreeWidget* tree, int row) {
    QRect rect = tree->visualItemRect(tree->topLevelItem(row));
    QPoint pos = rect.center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, tree->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(tree->viewport(), &event);
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GuiRig> tableRig_;

private slots:
    void cleanupTestCase() { tableRig_.reset(); }
    void controlsOfTheTables_data();
    void controlsOfTheTables();
    void pagesAndWindow();
    void listColumns();
    void menusPopOnRowsAndCheckAll();
    void enableRebateTwice();
    void workerWritesReachTheWidgets();
    void linksOpenTheirAddresses();
    void authorizeOpensAnOrdinaryWindow();
    void collectedHeaderSortsAndMenuQueuesThePage();
    void bindOwnerButtonShowsTheBindCode();
};

void MainWindowTest::controlsOfTheTables_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("checked");  // -1: not a check box
    auto row = [](const char* name, const char* kind, const char* text, int checked = -1) {
        QTest::newRow(name) << QString::fromUtf8(kind) << QString::fromUtf8(text) << checked;
    };
    // 基础设置
    row("qrCodePicture", "QLabel", "");
    row("helpLink", "QLabel", "软件使用帮助");
    row("pidCombo", "QComboBox", "");
    row("authorizeButton", "QPushButton", "授权");
    row("refreshPidsButton", "QPushButton", "刷新");
    row("authStatusLabel", "QLabel", "");
    row("wechatGroupList", "QTreeWidget", "");
    row("groupPidCombo", "QComboBox", "");
    row("bindGroupPidButton", "QPushButton", "绑定");
    row("groupsFromMessagesCheck", "QCheckBox", "如无任何群组，请勾选本选项通过消息获取群组    无用时务必关闭", 0);
    row("addGuideGroupsButton", "QPushButton", "选中并添加");
    row("addPostingGroupsButton", "QPushButton", "选中并添加");
    row("postingGroupList", "QTreeWidget", "");
    row("guideGroupList", "QTreeWidget", "");
    // 导购设置
    row("friendGuideCheck", "QCheckBox", "开启好友导购", 0);
    row("guideWithImageCheck", "QCheckBox", "导购带图", 1);
    row("wechatLinkCheck", "QCheckBox", "链接唤起微信", 1);
    row("guideResultCountEdit", "QLineEdit", "1");
    row("guideCmsLinkCheck", "QCheckBox", "导购返回信息推送CMS商城", 0);
    row("guideFooterTemplateEdit", "QPlainTextEdit", "————————————————\n没有您喜欢的商品？更多{关键词}商品点击查看{链接}");
    row("turingKeyEdit", "QLineEdit", "");
    row("enableTuringCheck", "QCheckBox", "开启图灵机器人", 1);
    row("turingSignupButton", "QPushButton", "申请图灵");
    row("buyKeywordsEdit", "QPlainTextEdit", "买\n我要\n我想要");
    row("menuTextEdit", "QPlainTextEdit",
        "您可以与我互动\n发送例如：广州天气等哦！\n——————————————\n您想购买商品可以直接发送\n买+你要想要的，例如：买衣服\n"
        "或者直接分享拼多多的商品地址给我哦！\n——————————————\n当您购买商品后想获取红包\n请发送红包+上订单号，例如：红包123");
    row("rebateNoAmountTemplateEdit", "QPlainTextEdit", "无领取金额\n订单状态：{订单状态}");
    row("rebateSuccessTemplateEdit", "QPlainTextEdit",
        "恭喜您！您的订单{订单号}绑定成功\n获得红包{红包}元\n获取密码:{密码}\n请牢记密码联系管理员QQ：XXXX 获取红包。");
    row("saveGuidePageButton", "QPushButton", "保存本页面设置");
    // 返利设置
    row("enableRebateCheck", "QCheckBox", "启用返利", 1);
    row("rebateRatioEdit", "QLineEdit", "20");
    row("maxRebateEdit", "QLineEdit", "20");
    row("validOrderStatusesEdit", "QPlainTextEdit", "已结算,确认收货");
    row("agentPercentEdit", "QLineEdit", "80");
    row("agentQueryStartDateEdit", "QLineEdit", "2018-05-01");
    const char* coupon = "【商品名称】{商品名称}\n【拼团价】{原价}元\n现在下单还额外优惠券{券价格}元\n只需要{券后价格}元\n链接直接下单,免拼团\n{商品链接}";
    const char* noCoupon = "【商品名称】{商品名称}\n【拼团价】{原价}元\n【内部优惠】从本信息链接中下单确认收货后，私聊发送红包+订单号给机器人，可额外获得红包{红包}元\n{商品链接}";
    row("postCouponTemplateEdit", "QPlainTextEdit", coupon);
    row("postNoCouponTemplateEdit", "QPlainTextEdit", noCoupon);
    row("guideCouponTemplateEdit", "QPlainTextEdit", coupon);
    row("guideNoCouponTemplateEdit", "QPlainTextEdit", noCoupon);
    row("guideNothingTemplateEdit", "QPlainTextEdit", "抱歉！没有找到相关的优惠券\n您可以发送买+关键词，我会为您推荐实惠的产品哦。");
    row("saveRebatePageButton", "QPushButton", "保存本页面设置");
    row("templateVariablesEdit", "QPlainTextEdit", "{商品名称}，{原价}，{券价格}，\n{券后价格}，{商品链接}，{红包}，{随机表情}");
    // 发单列表
    row("goodsIntervalEdit", "QLineEdit", "600");
    row("groupIntervalEdit", "QLineEdit", "3");
    row("modeImageTextRadio", "QRadioButton", "图片+文字", 1);
    row("modeTextRadio", "QRadioButton", "文字", 0);
    row("modeQrImageRadio", "QRadioButton", "二维码图", 0);
    row("modeQrImageTextRadio", "QRadioButton", "二维码图+文", 0);
    row("startPostingButton", "QPushButton", "开始发单");
    row("stopPostingButton", "QPushButton", "停止发单");
    row("postingGoodsList", "QTreeWidget", "");
    row("filterPromotionRateCheck", "QCheckBox", "仅发佣金比例等≥    %", 0);
    row("minPromotionRateEdit", "QLineEdit", "20");
    row("filterPriceCheck", "QCheckBox", "券后价低于    元过滤", 0);
    row("minPriceAfterCouponEdit", "QLineEdit", "1");
    row("filterSoldQuantityCheck", "QCheckBox", "商品销量低于    件过滤", 0);
    row("minSoldQuantityEdit", "QLineEdit", "99");
    row("filterCouponRemainCheck", "QCheckBox", "优惠券剩余低于    件过滤", 0);
    row("minCouponRemainEdit", "QLineEdit", "99");
    row("applyFiltersButton", "QPushButton", "一键过滤");
    row("saveFiltersButton", "QPushButton", "保存");
    // 商品采集
    row("categoryCombo", "QComboBox", "全部");
    row("keywordEdit", "QLineEdit", "");
    row("searchButton", "QPushButton", "搜索");
    row("hotListButton", "QPushButton", "一键获取热销榜单");
    row("collectedGoodsList", "QTreeWidget", "");
    row("prevPageButton", "QPushButton", "上一页");
    row("nextPageButton", "QPushButton", "下一页");
    row("goodsPicture", "QLabel", "");
    row("goodsInfoEdit", "QPlainTextEdit", "");
    // 订单查询
    row("queryPidCombo", "QComboBox", "全部推广位");
    row("queryStartDateEdit", "QLineEdit", "2018-11-30");  // filled at start (the rig's clock)
    row("queryEndDateEdit", "QLineEdit", "2018-12-01");
    row("orderQueryButton", "QPushButton", "查询");
    row("orderSummaryLabel", "QLabel", "");
    row("orderStatsList", "QTreeWidget", "");
    // 一键广播
    row("broadcastSourceGroupList", "QTreeWidget", "");
    row("loadBroadcastGroupsButton", "QPushButton", "载入群组");
    row("addBroadcastGroupsButton", "QPushButton", "选中并添加");
    row("broadcastGroupList", "QTreeWidget", "");
    row("broadcastIntervalEdit", "QLineEdit", "10");
    row("broadcastImageUrlEdit", "QLineEdit", "");
    row("broadcastTextEdit", "QPlainTextEdit", "");
    row("broadcastStartButton", "QPushButton", "开始发送");
    // 其他设置
    row("linkCheckUrlEdit", "QLineEdit", "https://p.pinduoduo.com/hT3kX9aQ");
    row("linkCheckPidEdit", "QLineEdit", "");
    row("linkCheckButton", "QPushButton", "一键查询");
    row("randomEmojiEdit", "QPlainTextEdit", "爱心\n微笑\n鼓掌\n得意\n害羞\n呲牙\n强\n胜利\n奋斗");
    row("applyEmojiButton", "QPushButton", "确定");
    row("ownerStatusLabel", "QLabel", "主人通道：未开启（config.ini 中 OwnerChannel=ilink）");
    row("bindOwnerButton", "QPushButton", "绑定主人微信");
    row("logEdit", "QPlainTextEdit", "");
}

void MainWindowTest::controlsOfTheTables() {
    if (!tableRig_) {  // one window for every row
        tableRig_ = std::make_unique<GuiRig>();
        tableRig_->Restart();
    }
    GuiRig& rig = *tableRig_;
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(int, checked);
    QWidget* widget = rig.Window().findChild<QWidget*>(QString::fromUtf8(QTest::currentDataTag()));
    QVERIFY2(widget, QTest::currentDataTag());
    QCOMPARE(QString::fromUtf8(widget->metaObject()->className()), kind);
    QCOMPARE(ShownText(widget), text);
    if (checked >= 0) QCOMPARE(qobject_cast<QAbstractButton*>(widget)->isChecked(), checked == 1);
    bool startsHidden = QByteArray(QTest::currentDataTag()) == "stopPostingButton";
    QCOMPARE(widget->isHidden(), startsHidden);
    QVERIFY(widget->isEnabled());
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QCOMPARE(combo->currentIndex(), -1);
        QCOMPARE(combo->count(), QByteArray(QTest::currentDataTag()) == "categoryCombo" ? 16 : 0);
    }
    if (auto* tree = qobject_cast<QTreeWidget*>(widget)) QCOMPARE(tree->topLevelItemCount(), 0);
}

void MainWindowTest::pagesAndWindow() {
    GuiRig rig;
    kestrin::gui::MainWindow& window = rig.Restart();
    QCOMPARE(window.windowTitle(), QStringLiteral("拼多多—Kestrin发单助手微信V2.2版本"));
    auto* tabs = rig.Find<QTabWidget>("mainTabs");
    QVERIFY(tabs);
    QStringList captions;
    for (int i = 0; i < tabs->count(); ++i) captions << tabs->tabText(i);
    QCOMPARE(captions, (QStringList{"  基础设置  ", "  导购设置  ", "  返利设置  ", "  发单列表  ", "  商品采集  ",
                                    "  订单查询  ", "  一键广播  ", "  其他设置  "}));
    QVERIFY(rig.Find<QStatusBar>("statusBar"));
    for (const char* timer : {"refreshTokenTimer", "postingTimer"}) {
        QVERIFY(rig.Find<QTimer>(timer));
        QVERIFY(!rig.Find<QTimer>(timer)->isActive());
    }
    // The hidden browser boxes have no widget: their pages are only fetched.
    QVERIFY(!rig.Find<QWidget>("noticeBrowser"));
    QVERIFY(!rig.Find<QWidget>("promoBrowser"));
    // No browser engine is paid for at start.
    QVERIFY(window.findChildren<QWebEngineView*>().isEmpty());
    // Both group lists of the first page can be seen at once.
    auto* guide = rig.Find<QTreeWidget>("guideGroupList");
    auto* posting = rig.Find<QTreeWidget>("postingGroupList");
    QRect guideRect(guide->mapTo(&window, QPoint()), guide->size());
    QRect postingRect(posting->mapTo(&window, QPoint()), posting->size());
    QVERIFY(!guideRect.intersects(postingRect));
    QVERIFY(guide->isVisible() && posting->isVisible());
}

void MainWindowTest::listColumns() {
    GuiRig rig;
    rig.Restart();
    struct Case {
        const char* list;
        QStringList headers;
        QList<int> hidden;
    } cases[] = {
        {"collectedGoodsList", {"商品名称", "拼团价", "佣金比例", "优惠券", "商品销量", "优惠券剩余", "商品地址", "商品图片"}, {6, 7}},
        {"postingGoodsList",
         {"商品名称", "拼团价", "佣金比例", "优惠券", "商品销量", "优惠券剩余", "当前状态", "商品地址", "商品图片"},
         {7, 8}},
        {"wechatGroupList", {"序号", "群名称", "编号", "PID"}, {2}},
        {"postingGroupList", {"群名称", "uin", "PID"}, {1}},
        {"guideGroupList", {"群名称", "uin", "PID"}, {1}},
        {"broadcastSourceGroupList", {"序号", "群名称", "编号"}, {2}},
        {"broadcastGroupList", {"群名称", "uin"}, {1}},
        {"orderStatsList", {"支付时间", "订单编号", "推广位", "支付金额", "预估佣金收入", "订单状态"}, {}},
    };
    for (const Case& c : cases) {
        auto* tree = rig.Find<QTreeWidget>(c.list);
        QVERIFY2(tree, c.list);
        QCOMPARE(Headers(tree), c.headers);
        QCOMPARE(HiddenColumns(tree), c.hidden);
    }
    // Hidden columns carry data; check boxes only where the list has them.
    kestrin::state::WindowState& state = rig.App().State();
    state.wechatGroupList.AddRow({"1", "福利群1", "@@abc", "默认"});
    state.broadcastGroupList.AddRow({"福利群1", "@@abc"});
    auto* groups = rig.Find<QTreeWidget>("wechatGroupList");
    QCOMPARE(groups->topLevelItem(0)->text(2), QStringLiteral("@@abc"));
    QCOMPARE(groups->topLevelItem(0)->checkState(0), Qt::Unchecked);
    QVERIFY(groups->topLevelItem(0)->flags() & Qt::ItemIsUserCheckable);
    QTreeWidgetItem* plain = rig.Find<QTreeWidget>("broadcastGroupList")->topLevelItem(0);
    QVERIFY(!(plain->flags() & Qt::ItemIsUserCheckable));
    QVERIFY(plain->data(0, Qt::CheckStateRole).isNull());
}

void MainWindowTest::menusPopOnRowsAndCheckAll() {
    GuiRig rig;
    rig.Restart();
    struct Menu {
        const char* menu;
        const char* list;
        QStringList items;
        QStringList texts;
    } menus[] = {
        {"goodsListMenu", "collectedGoodsList", {"addSelectedToPostingMenuItem", "addPageToPostingMenuItem"},
         {"把所选商品加入发单页", "把本页商品加入发单页"}},
        {"postingListMenu", "postingGoodsList", {"deleteSelectedGoodsMenuItem", "deleteAllGoodsMenuItem"},
         {"删除所选中商品", "全部删除"}},
        {"groupListMenu", "wechatGroupList", {"checkAllMenuItem", "uncheckAllMenuItem"}, {"全选", "全不选"}},
    };
    kestrin::state::WindowState& state = rig.App().State();
    auto* tabs = rig.Find<QTabWidget>("mainTabs");
    for (const Menu& m : menus) {
        auto* menu = rig.Find<QMenu>(m.menu);
        QVERIFY2(menu, m.menu);
        QStringList names, texts;
        for (QAction* action : menu->actions()) names << action->objectName(), texts << action->text();
        QCOMPARE(names, m.items);
        QCOMPARE(texts, m.texts);
        QVERIFY(!menu->isVisible());

        auto* tree = rig.Find<QTreeWidget>(m.list);
        tabs->setCurrentWidget(tabs->widget(tabs->indexOf(tree->parentWidget()->parentWidget()->parentWidget())));
        // A click beside the rows pops nothing up.
        QPoint empty(tree->viewport()->width() / 2, tree->viewport()->height() - 5);
        QContextMenuEvent none(QContextMenuEvent::Mouse, empty, tree->viewport()->mapToGlobal(empty));
        QApplication::sendEvent(tree->viewport(), &none);
        QVERIFY(!menu->isVisible());
        dynamic_cast<kestrin::state::ListField*>(state.Find(m.list))->AddRow({"1", "a"});
        RightClickRow(tree, 0);
        QTRY_VERIFY(menu->isVisible());
        menu->hide();
    }
    // The list's menu checks and unchecks every row.
    state.wechatGroupList.AddRow({"2", "b"}, true);
    auto* groups = rig.Find<QTreeWidget>("wechatGroupList");
    rig.Find<QAction>("checkAllMenuItem")->trigger();
    for (int i = 0; i < 2; ++i) QCOMPARE(groups->topLevelItem(i)->checkState(0), Qt::Checked);
    rig.Find<QAction>("uncheckAllMenuItem")->trigger();
    for (int i = 0; i < 2; ++i) QCOMPARE(groups->topLevelItem(i)->checkState(0), Qt::Unchecked);
    // A user's tick reaches the state.
    groups->topLevelItem(1)->setCheckState(0, Qt::Checked);
    QVERIFY(state.wechatGroupList.RowAt(1)->checked);
}

void MainWindowTest::enableRebateTwice() {
    GuiRig rig;
    rig.Restart();
    rig.Find<QTabWidget>("mainTabs")->setCurrentIndex(2);
    auto* check = rig.Find<QCheckBox>("enableRebateCheck");
    auto* ratio = rig.Find<QLineEdit>("rebateRatioEdit");
    auto* max = rig.Find<QLineEdit>("maxRebateEdit");
    QStringList first = DismissMessagesDuring([&] { QTest::mouseClick(check, Qt::LeftButton); });
    QVERIFY(!check->isChecked());
    QVERIFY(!ratio->isEnabled());
    QVERIFY(!max->isEnabled());
    QCOMPARE(first, QStringList{QStringLiteral("信息：|取消后请把右边模板的红包指令删除")});
    QStringList second = DismissMessagesDuring([&] { QTest::mouseClick(check, Qt::LeftButton); });
    QVERIFY(check->isChecked());
    QVERIFY(ratio->isEnabled());
    QVERIFY(max->isEnabled());
    QVERIFY(second.isEmpty());
}

void MainWindowTest::workerWritesReachTheWidgets() {
    GuiRig rig;
    rig.Restart();
    kestrin::state::WindowState& state = rig.App().State();
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) state.logEdit.Append("——第" + std::to_string(i) + "行\r\n");
        state.statusBar.SetText("——登录微信成功");
        state.stopPostingButton.SetVisible(true);
        state.pidCombo.SetItems({{"推广位A", 111}, {"推广位B", 222}});
        state.pidCombo.Select(1);
    });
    worker.join();
    auto* log = rig.Find<QPlainTextEdit>("logEdit");
    QTRY_COMPARE(log->blockCount(), 201);
    QVERIFY(log->toPlainText().startsWith(QStringLiteral("——第0行\n——第1行\n")));
    QTRY_COMPARE(rig.Find<QStatusBar>("statusBar")->findChild<QLabel*>()->text(), QStringLiteral("——登录微信成功"));
    QVERIFY(!rig.Find<QPushButton>("stopPostingButton")->isHidden());
    auto* combo = rig.Find<QComboBox>("pidCombo");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->currentText(), QStringLiteral("推广位B"));
    QCOMPARE(combo->currentData().toLongLong(), 222);
    // And the user's choice goes back.
    combo->setCurrentIndex(0);
    emit combo->activated(0);
    QCOMPARE(state.pidCombo.Selected()->value, 111);
}

void MainWindowTest::linksOpenTheirAddresses() {
    GuiRig rig;
    rig.Restart();
    emit rig.Find<QLabel>("helpLink")->linkActivated(QStringLiteral("#"));
    rig.Find<QPushButton>("turingSignupButton")->click();
    QCOMPARE(rig.OpenedUrls(), (std::vector<std::string>{"file:///usr/share/kestrin/help.html", "https://www.tuling123.com"}));
}

void MainWindowTest::authorizeOpensAnOrdinaryWindow() {
    // The window kestrin-auth shows, built here over a state of its own.
    {
        kestrin::state::WindowState state;
        kestrin::state::ActionTable actions;
        std::vector<std::string> ran;
        for (const char* name : {"authByCodeButton", "passwordLoginButton", "authPollTimer"})
            actions.Set(name, [&ran, name] { ran.push_back(name); });
        kestrin::authproc::AuthWindow auth(state, actions, QStringLiteral("127.0.0.1"));
        auth.show();
        QVERIFY(!auth.isModal());
        QCOMPARE(auth.windowTitle().trimmed(), QString());
        struct Control {
            const char* name;
            const char* kind;
            const char* text;
        } controls[] = {
            {"manualCodeLabel", "kestrin::gui::ClickLabel", "上面无法正常选择网页？点我通过code获取授权"},
            {"openAuthPageLink", "QLabel", "没有弹出网址？点我弹出"},
            {"authCodeEdit", "QLineEdit", ""},
            {"authByCodeButton", "QPushButton", "code获取授权"},
            {"passwordLoginStatusLabel", "QLabel", "账号密码登陆拼多多登录状态"},
            {"loginMobileEdit", "QLineEdit", ""},
            {"loginPasswordEdit", "QLineEdit", ""},
            {"passwordLoginButton", "QPushButton", "确认登陆"},
            {"pidHelpLink", "QLabel", "创建密码与创建推广位帮助"},
        };
        for (const Control& c : controls) {
            auto* widget = auth.findChild<QWidget*>(QString::fromUtf8(c.name));
            QVERIFY2(widget, c.name);
            QCOMPARE(QString::fromUtf8(widget->metaObject()->className()), QString::fromUtf8(c.kind));
            QCOMPARE(ShownText(widget), QString::fromUtf8(c.text));
        }
        QCOMPARE(auth.findChild<QLineEdit*>(QStringLiteral("loginPasswordEdit"))->echoMode(), QLineEdit::Password);
        QVERIFY(auth.findChild<QWebEngineView*>(QStringLiteral("authBrowser")));
        QVERIFY(auth.findChild<QWidget*>(QStringLiteral("rebateRatioEdit")) == nullptr);
        // The fields, the clicks and the timer go through the state and the actions.
        state.authCodeEdit.SetText("abc");
        QCOMPARE(auth.findChild<QLineEdit*>(QStringLiteral("authCodeEdit"))->text(), QStringLiteral("abc"));
        auth.findChild<QPushButton*>(QStringLiteral("authByCodeButton"))->click();
        state.authPollTimer.SetPeriodMs(10);
        QTRY_VERIFY(std::count(ran.begin(), ran.end(), "authPollTimer") >= 2);
        state.authPollTimer.SetPeriodMs(0);
        QCOMPARE(ran.front(), std::string("authByCodeButton"));
    }

    // The button starts kestrin-auth on the authorization page, with the poll timer running.
    GuiRig rig;
    kestrin::gui::MainWindow& window = rig.Restart();
    QTest::mouseClick(rig.Find<QPushButton>("authorizeButton"), Qt::LeftButton);
    QVERIFY(window.AuthWindowOpen());
    QVERIFY(window.isEnabled());
    const qint64 pid = window.AuthWindow().ProcessId();
    QVERIFY(pid > 0);
    QCOMPARE(rig.App().State().authBrowser.RequestedUrl(),
             std::string("http://127.0.0.1:9/open.html?client_id=client1&redirect_uri=http%3A%2F%2Fkestrin.localhost%2Fcb"
                         "&response_type=code"));
    QCOMPARE(rig.App().State().authPollTimer.PeriodMs(), 1000);
    // A second click brings the same window forward.
    rig.Find<QPushButton>("authorizeButton")->click();
    QCOMPARE(window.AuthWindow().ProcessId(), pid);

    // The user closes it: the process ends, the timer stops, the log stays
    // quiet, and the next opening starts afresh.
    rig.App().State().authCodeEdit.SetText("x");
    kestrin::gui::testing::XWindows x;
    if (x.Connected()) {
        QVERIFY(QTest::qWaitFor([&] { return !x.Find(static_cast<pid_t>(pid), " ").empty(); }, 30000));
        for (std::uint32_t shown : x.Find(static_cast<pid_t>(pid), " ")) x.RequestClose(shown);
    } else {
        window.CloseAuthWindow();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window.AuthWindowOpen(), 10000);
    QCOMPARE(rig.App().State().authPollTimer.PeriodMs(), 0);
    QVERIFY(!QString::fromStdString(rig.App().State().logEdit.Text()).contains(QStringLiteral("授权窗口")));
    rig.Find<QPushButton>("authorizeButton")->click();
    QVERIFY(window.AuthWindow().ProcessId() != pid);
    QCOMPARE(rig.App().State().authCodeEdit.Text(), std::string());
}

// The window's own part of collection and queueing: a header click sorts the
// rows, the popup's item queues the page, and both show in the widgets.
void MainWindowTest::collectedHeaderSortsAndMenuQueuesThePage() {
    GuiRig rig;
    rig.Restart();
    auto& state = rig.App().State();
    state.collectedGoodsList.ReplaceRows({{"甲", "5元"}, {"乙", "9.9元"}, {"丙", "12元"}, {"丁", "9.9元"}});
    auto* collected = rig.Find<QTreeWidget>("collectedGoodsList");
    QTRY_COMPARE(collected->topLevelItemCount(), 4);
    rig.Find<QTabWidget>("mainTabs")->setCurrentIndex(4);  // "  商品采集  "
    QVERIFY(QTest::qWaitForWindowExposed(collected));

    QHeaderView* header = collected->header();
    QPoint priceHeader(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, priceHeader);
    QStringList names;
    for (int i = 0; i < collected->topLevelItemCount(); ++i) names << collected->topLevelItem(i)->text(0);
    QCOMPARE(names, (QStringList{"丙", "乙", "丁", "甲"}));

    rig.Find<QAction>("addPageToPostingMenuItem")->trigger();
    auto* posting = rig.Find<QTreeWidget>("postingGoodsList");
    QTRY_COMPARE(posting->topLevelItemCount(), 4);
    QStringList queued;
    for (int i = 0; i < posting->topLevelItemCount(); ++i) queued << posting->topLevelItem(i)->text(0);
    QCOMPARE(queued, (QStringList{"乙", "丁", "甲", "丙"}));
    QCOMPARE(posting->topLevelItem(0)->text(6), QStringLiteral("未发单"));
}

// The QR codes zbar reads in what a label shows.
std::vector<std::string> CodesShownBy(QLabel* label) {
    const QPixmap pixmap = label->pixmap();
    if (pixmap.isNull()) return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixmap.toImage().convertToFormat(QImage::Format_RGB32).save(&buffer, "PNG");
    kestrin::testing::Image image = kestrin::testing::ReadPng(png.toStdString());
    return image ? kestrin::testing::ReadQrCodes(image.get()) : std::vector<std::string>{};
}

// "  其他设置  ": the button beside the owner's status, the other controls
// where they were; a click shows the bind code in a window that does not
// block, the phone's scan and confirmation show in it, closing it ends a
// binding under way.
void MainWindowTest::bindOwnerButtonShowsTheBindCode() {
    kestrin::testing::SimProcess sim;
    QVERIFY2(sim.Start(), sim.Error().c_str());
    QVERIFY(sim.Control("config", {{"ilink", {{"longPollSeconds", 1}}}}).status == 200);
    GuiRig rig;
    rig.WriteFile("config.ini", kestrin::testing::ReadFileBytes(sim.ConfigFile()));
    kestrin::gui::MainWindow& window = rig.Restart();
    rig.Find<QTabWidget>("mainTabs")->setCurrentIndex(7);  // "  其他设置  "
    auto* button = rig.Find<QPushButton>("bindOwnerButton");
    auto* label = rig.Find<QLabel>("ownerStatusLabel");
    QVERIFY(button && label);
    QVERIFY(QTest::qWaitForWindowExposed(button));
    QCOMPARE(button->parentWidget()->objectName(), QStringLiteral("feedbackGroup"));
    QCOMPARE(label->parentWidget(), button->parentWidget());
    QVERIFY(!button->geometry().intersects(label->geometry()));
    QVERIFY(button->parentWidget()->rect().contains(button->geometry()));
    const kestrin::gui::Scale scale = kestrin::gui::Scale::ForApplicationFont(0);
    QCOMPARE(label->pos(), QPoint(scale(16), scale(112)));
    for (const char* other : {"linkCheckGroup", "emojiGroup", "logGroup"}) {
        auto* group = rig.Find<QWidget>(other);
        QVERIFY2(group, other);
        QVERIFY2(!QRect(button->mapTo(&window, QPoint()), button->size())
                          .intersects(QRect(group->mapTo(&window, QPoint()), group->size())),
                 other);
    }

    QTest::mouseClick(button, Qt::LeftButton);
    kestrin::gui::OwnerBindWindow& bind = window.OwnerBind();
    QTRY_VERIFY(bind.isVisible());
    QVERIFY(!bind.isModal());
    QCOMPARE(bind.windowTitle(), QStringLiteral("绑定主人微信"));
    auto* picture = bind.findChild<QLabel*>(QStringLiteral("ownerBindQrPicture"));
    auto* status = bind.findChild<QLabel*>(QStringLiteral("ownerBindStatusLabel"));
    QVERIFY(picture && status);
    QTRY_VERIFY_WITH_TIMEOUT(!picture->pixmap().isNull(), 10000);
    QTRY_VERIFY(status->text().startsWith(QStringLiteral("等待扫码")));
    const kestrin::testing::HttpReply scanned = sim.Control("ilink/scan");
    QCOMPARE(scanned.status, 200L);
    const std::string qrcode = nlohmann::json::parse(scanned.body).value("qrcode", "");
    QCOMPARE(CodesShownBy(picture), std::vector<std::string>{sim.ConfigValue("ILinkBaseUrl") + "/q/" + qrcode});
    QTRY_COMPARE(status->text(), QStringLiteral("已扫码，请在手机上确认"));
    QVERIFY(window.isEnabled());
    QCOMPARE(sim.Control("ilink/confirm").status, 200L);
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("已绑定")), 10000);
    QVERIFY(picture->pixmap().isNull());
    QVERIFY(rig.App().Owner().Store().Load());
    // The channel is off in this config: the label says so.
    QTRY_COMPARE(label->text(), QStringLiteral("主人通道：已绑定，未开启（config.ini 中设 OwnerChannel=ilink 后重新启动）"));
    bind.findChild<QPushButton*>(QStringLiteral("ownerBindCloseButton"))->click();
    QVERIFY(!bind.isVisible());

    // Again, closed while it waits for the scan: the binding ends.
    QVERIFY(sim.Control("config", {{"ilink", {{"longPollSeconds", 30}}}}).status == 200);
    button->click();
    QTRY_VERIFY(bind.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!picture->pixmap().isNull(), 10000);
    bind.close();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.App().OwnerBinding().Running(), 5000);
    QCOMPARE(status->text(), QStringLiteral("已取消绑定"));
}

int RunMainWindowTests(int argc, char** argv) {
    QString shots = qEnvironmentVariable("KESTRIN_SCREENSHOT_DIR");
    if (!shots.isEmpty()) return kestrin::gui::testing::RenderScreenshots(shots) ? 0 : 1;
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
