// The link message box (an unregistered position's registration link): the
// text as written, the link to click, and a QR code made from exactly that
// link, module for module; and the box that asks for a short text.
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include "data/qr_code.h"
#include "gui/qt_user_interface.h"
#include "message_box_test.h"

using kestrin::gui::QtUserInterface;

namespace {

struct SeenBox {
    QString caption;
    QString plainText;  // the label's text as the user reads it
    QImage picture;
    bool linkOpened = false;
};

// Shows a link message, and while it is open reads the box and clicks its link.
SeenBox ShowAndRead(QtUserInterface& ui, const std::string& text, const std::string& link,
                    std::vector<std::string>& opened) {
    SeenBox seen;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen.caption = box->windowTitle();
        seen.picture = box->iconPixmap().toImage();
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            QTextDocument document;
            document.setHtml(label->text());
            seen.plainText = document.toPlainText();
            // What a click on the link sends.
            QMetaObject::invokeMethod(label, "linkActivated", Q_ARG(QString, QString::fromStdString(link)));
        }
        seen.linkOpened = !opened.empty();
        box->accept();
    });
    poll.start();
    ui.ShowLinkMessage(text, link, "信息：");
    return seen;
}

// Whether the picture shows exactly code: each module's centre pixel dark or
// light as the code says, inside a light quiet zone of the usual width.
QString PictureMismatch(const QImage& picture, const kestrin::QrCode& code) {
    const int modules = code.width + 2 * kestrin::kQrQuietModules;
    if (picture.isNull() || picture.width() != picture.height() || picture.width() % modules != 0)
        return QStringLiteral("picture %1x%2 for %3 modules").arg(picture.width()).arg(picture.height()).arg(modules);
    const int scale = picture.width() / modules;
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            const bool dark = qGray(picture.pixel(x * scale + scale / 2, y * scale + scale / 2)) < 128;
            const bool expected = code.Dark(x - kestrin::kQrQuietModules, y - kestrin::kQrQuietModules);
            if (dark != expected) return QStringLiteral("module %1,%2").arg(x).arg(y);
        }
    }
    return {};
}

class MessageBoxTest : public QObject {
    Q_OBJECT

private slots:
    void aLinkMessageShowsThePositionTheLinkAndItsQrCode() {
        QtUserInterface ui;
        std::vector<std::string> opened;
        ui.SetUrlOpener([&opened](const std::string& url) { opened.push_back(url); });
        const std::string link = "https://mobile.kestrin.localhost:8443/r/AbC123?pid=8526789_60000002&x=<1>";
        const std::string text = "推广位 8526789_60000002 尚未备案，生成的链接无法使用。\r\n请用手机扫描<b>二维码</b>";
        const SeenBox seen = ShowAndRead(ui, text, link, opened);

        QCOMPARE(seen.caption, QStringLiteral("信息："));
        // Written as given (no markup taken from the text), the link on a line of its own.
        QCOMPARE(seen.plainText, QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) +
                                         QLatin1Char('\n') + QString::fromStdString(link));
        QVERIFY(seen.linkOpened);
        QCOMPARE(opened, std::vector<std::string>{link});

        const auto code = kestrin::EncodeQrCode(link);
        QVERIFY(code);
        QCOMPARE(PictureMismatch(seen.picture, *code), QString());
        // The comparison tells links apart: one character more is another code.
        const auto other = kestrin::EncodeQrCode(link + "9");
        QVERIFY(other);
        QVERIFY(!PictureMismatch(seen.picture, *other).isEmpty());
    }

    // The box that asks for the digits a phone shows: what is typed, or nothing when cancelled.
    void aQuestionGivesWhatIsTypedOrNothingWhenCancelled() {
        QtUserInterface ui;
        for (const bool typed : {true, false}) {
            QString caption, label;
            QTimer poll;
            poll.setInterval(20);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
                if (!box || box->objectName() != QStringLiteral("askTextDialog")) return;
                caption = box->windowTitle();
                label = box->labelText();
                if (typed) {
                    box->setTextValue(QStringLiteral("4711"));
                    box->accept();
                } else {
                    box->reject();
                }
            });
            poll.start();
            const std::optional<std::string> answer = ui.AskText("请输入手机上显示的数字：", "绑定主人微信");
            QCOMPARE(caption, QStringLiteral("绑定主人微信"));
            QCOMPARE(label, QStringLiteral("请输入手机上显示的数字："));
            QCOMPARE(answer.has_value(), typed);
            if (typed) QCOMPARE(*answer, std::string("4711"));
        }
    }

    void aLinkMessageWithoutALinkIsAPlainMessage() {
        QtUserInterface ui;
        std::vector<std::string> opened;
        const SeenBox seen = ShowAndRead(ui, "推广位 1_2 尚未备案", "", opened);
        QCOMPARE(seen.plainText, QStringLiteral("推广位 1_2 尚未备案"));
        QVERIFY(seen.picture.isNull());
    }
};

}  // namespace

int RunMessageBoxTests(int argc, char** argv) {
    MessageBoxTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "message_box_test.moc"
