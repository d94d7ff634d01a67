#include "settings_window_test.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "data/clock.h"
#include "gui_rig.h"
#include "platform/profile_file.h"
#include "platform/secret_seal.h"

using kestrin::gui::testing::GuiRig;

class SettingsWindowTest : public QObject {
    Q_OBJECT

private slots:
    void settingsSurviveARestart();
    void windowsFilesAndStartRules();
    void emptyFirstKeyIgnoresItsSection();
    void refreshTokenAloneArmsTheTimer();
    void startDates_data();
    void startDates();
};

void SettingsWindowTest::settingsSurviveARestart() {
    GuiRig rig;
    rig.Restart();
    auto* coupon = rig.Find<QPlainTextEdit>("postCouponTemplateEdit");
    coupon->setPlainText(QStringLiteral("第一行\n第二行丨还在第二行"));
    auto* percent = rig.Find<QLineEdit>("agentPercentEdit");
    percent->clear();
    QTest::keyClicks(percent, QStringLiteral("66"));
    rig.Find<QPlainTextEdit>("buyKeywordsEdit")->setPlainText(QStringLiteral("买\n求"));
    auto* key = rig.Find<QLineEdit>("turingKeyEdit");
    QTest::keyClicks(key, QStringLiteral("abcdef0123456789abcdef0123456789"));
    rig.Find<QCheckBox>("friendGuideCheck")->click();
    rig.Find<QCheckBox>("guideWithImageCheck")->click();  // off
    rig.Find<QCheckBox>("filterCouponRemainCheck")->click();
    rig.Find<QLineEdit>("minCouponRemainEdit")->setText(QStringLiteral("7"));
    emit rig.Find<QLineEdit>("minCouponRemainEdit")->textEdited(QStringLiteral("7"));

    rig.Find<QPushButton>("saveRebatePageButton")->click();
    auto* status = rig.Find<QStatusBar>("statusBar")->findChild<QLabel*>();
    QCOMPARE(status->text(), QStringLiteral("操作已完成"));
    rig.Find<QPushButton>("saveGuidePageButton")->click();
    rig.Find<QPushButton>("saveFiltersButton")->click();
    QCOMPARE(*rig.App().PurchaseWords().Get(), (std::vector<std::string>{"买", "求"}));

    kestrin::platform::ProfileFile pz(rig.File("pz.ini"));
    QCOMPARE(QString::fromStdString(pz.ReadString("fl", "1")), QStringLiteral("第一行丨第二行丨还在第二行"));
    QVERIFY(kestrin::platform::SecretSeal::IsSealed(pz.ReadString("dg", "3")));

    rig.Restart();
    // "丨" typed by the user comes back as a line break, as the files store it.
    QCOMPARE(rig.Find<QPlainTextEdit>("postCouponTemplateEdit")->toPlainText(), QStringLiteral("第一行\n第二行\n还在第二行"));
    QCOMPARE(rig.Find<QLineEdit>("agentPercentEdit")->text(), QStringLiteral("66"));
    QCOMPARE(rig.Find<QLineEdit>("turingKeyEdit")->text(), QStringLiteral("abcdef0123456789abcdef0123456789"));
    QVERIFY(rig.Find<QCheckBox>("friendGuideCheck")->isChecked());
    QVERIFY(!rig.Find<QCheckBox>("guideWithImageCheck")->isChecked());
    QVERIFY(rig.Find<QCheckBox>("filterCouponRemainCheck")->isChecked());
    QCOMPARE(rig.Find<QLineEdit>("minCouponRemainEdit")->text(), QStringLiteral("7"));
    QCOMPARE(*rig.App().PurchaseWords().Get(), (std::vector<std::string>{"买", "求"}));
}

void SettingsWindowTest::windowsFilesAndStartRules() {
    GuiRig rig;
    rig.CopyFixture("pz.ini");
    rig.CopyFixture("ac.ini");
    // The stored token lists the positions: the gateway here is a closed port,
    // so the one refresh ends in the box that says there are none.
    const QStringList boxes = kestrin::gui::testing::DismissMessagesDuring([&] {
        rig.Restart();
        QTest::qWait(2000);
    });
    QCOMPARE(boxes.filter(QStringLiteral("无推广位")).size(), 1);
    QCOMPARE(rig.Find<QPlainTextEdit>("buyKeywordsEdit")->toPlainText(), QStringLiteral("买\n求\n\n我想要"));
    QCOMPARE(rig.Find<QLineEdit>("turingKeyEdit")->text(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    QVERIFY(!rig.Find<QCheckBox>("guideWithImageCheck")->isChecked());  // dg/8 = 0
    QVERIFY(rig.Find<QCheckBox>("filterPromotionRateCheck")->isChecked());
    QVERIFY(!rig.Find<QCheckBox>("filterPriceCheck")->isChecked());
    QCOMPARE(rig.Find<QLabel>("authStatusLabel")->text(), QStringLiteral("已授权"));  // legacy plain token
    QVERIFY(rig.Find<QTimer>("refreshTokenTimer")->isActive());

    // dg/8 of "1" leaves the box checked; sx/1 of "0" loads the section but
    // checks nothing (without the token this time: no position refresh).
    std::filesystem::remove(rig.File("ac.ini"));
    rig.WriteFile("pz.ini", "[dg]\r\n1=买\r\n8=1\r\n[sx]\r\n1=0\r\n4=33\r\n");
    rig.Restart();
    QVERIFY(rig.Find<QCheckBox>("guideWithImageCheck")->isChecked());
    QVERIFY(!rig.Find<QCheckBox>("filterPromotionRateCheck")->isChecked());
    QCOMPARE(rig.Find<QLineEdit>("minPromotionRateEdit")->text(), QStringLiteral("33"));
}

void SettingsWindowTest::emptyFirstKeyIgnoresItsSection() {
    GuiRig rig;
    rig.Restart();
    rig.Find<QPlainTextEdit>("postCouponTemplateEdit")->clear();
    rig.Find<QLineEdit>("agentPercentEdit")->setText(QStringLiteral("12"));
    emit rig.Find<QLineEdit>("agentPercentEdit")->textEdited(QStringLiteral("12"));
    rig.Find<QPushButton>("saveRebatePageButton")->click();
    rig.Restart();
    QVERIFY(rig.Find<QPlainTextEdit>("postCouponTemplateEdit")->toPlainText().startsWith(QStringLiteral("【商品名称】")));
    QCOMPARE(rig.Find<QLineEdit>("agentPercentEdit")->text(), QStringLiteral("80"));
}

void SettingsWindowTest::refreshTokenAloneArmsTheTimer() {
    GuiRig rig;
    rig.WriteFile("ac.ini", "[ac]\r\n1=\r\n[rec]\r\n2=refreshOnly\r\n[time]\r\n3=1543640709\r\n");
    const QStringList boxes = kestrin::gui::testing::DismissMessagesDuring([&] {
        rig.Restart();
        QTest::qWait(500);
    });
    auto* timer = rig.Find<QTimer>("refreshTokenTimer");
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 1800000);
    QCOMPARE(rig.Find<QLabel>("authStatusLabel")->text(), QString());
    QCOMPARE(boxes.filter(QStringLiteral("无推广位")).size(), 0);  // no position refresh
}

void SettingsWindowTest::startDates_data() {
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::newRow("first of a month") << 2018 << 12 << 1 << "2018-11-30" << "2018-12-01";
    QTest::newRow("January 1") << 2019 << 1 << 1 << "2018-12-31" << "2019-01-01";
    QTest::newRow("the 5th") << 2018 << 12 << 5 << "2018-12-04" << "2018-12-05";
}

void SettingsWindowTest::startDates() {
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(QString, start);
    QFETCH(QString, end);
    GuiRig rig;
    // Ten past midnight in China is still the day before in UTC.
    rig.Clock().SetUnixMilliseconds(kestrin::ChinaDateToUnixSeconds({year, month, day}, 0, 10) * 1000);
    rig.Restart();
    QCOMPARE(rig.Find<QLineEdit>("queryStartDateEdit")->text(), start);
    QCOMPARE(rig.Find<QLineEdit>("queryEndDateEdit")->text(), end);
}

int RunSettingsWindowTests(int argc, char** argv) {
    SettingsWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "settings_window_test.moc"
