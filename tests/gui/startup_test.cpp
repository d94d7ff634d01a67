// Start-up order, timers during message boxes, and the work the window hands
// to workers.
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <fstream>

#include "gui/skin_data.h"
#include "gui_rig.h"
#include "platform/skin_library.h"
#include "startup_tests.h"
#include "support/child_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kestrin::gui::testing {

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void timerTickDuringItsOwnBoxIsSkipped();
    void skinFromALibraryOnlyOthersCannotWrite_data();
    void skinFromALibraryOnlyOthersCannotWrite();
    void hiddenBrowsersLoadThroughTheEngine();
    void windowShowsWhileTheVersionFileIsAwaited();
};

// The real program with a version file that answers only when told: the
// window is on screen while the request waits, and the start goes on (the
// promotion page is asked for) only after the answer.
void StartupTest::windowShowsWhileTheVersionFileIsAwaited() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> clients;
    QStringList requested;
    connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* client = server.nextPendingConnection()) {
            clients.append(client);
            connect(client, &QTcpSocket::readyRead, client, [client, &requested] {
                const QByteArray head = client->readAll();
                requested.append(QString::fromLatin1(head.left(head.indexOf('\r'))));
            });
        }
    });
    kestrin::testing::TempDir tmp;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.serverPort());
    std::ofstream(tmp.Path() / "config.ini") << "[kestrin]\r\nVersionCheckUrl=" << base
                                              << "/version.txt\r\nPromoPageUrl=" << base << "/promo.html\r\n";
    kestrin::testing::ChildProcess kestrin;
    kestrin::testing::ChildProcess::Options options;
    options.environment = {"KESTRIN_STARTUP_PROBE=1", "QT_QPA_PLATFORM=offscreen"};
    QVERIFY2(kestrin.Start(KESTRIN_GUI_BINARY,
                           {"--data-dir", (tmp.Path() / "data").string(), "--config", (tmp.Path() / "config.ini").string()},
                           options),
             kestrin.Error().c_str());
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(kestrin.Err()).contains(QStringLiteral("kestrin-shown-at-ms")),
                             30000);
    QTRY_COMPARE(requested, QStringList{QStringLiteral("GET /version.txt HTTP/1.1")});
    QTest::qWait(300);
    QCOMPARE(requested.size(), 1);  // nothing goes on while the answer is awaited
    clients.first()->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n23");
    clients.first()->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(requested.contains(QStringLiteral("GET /promo.html HTTP/1.1")), 10000);
    kestrin.Signal(SIGKILL);
    kestrin.Wait(std::chrono::seconds(10));
}

void StartupTest::hiddenBrowsersLoadThroughTheEngine() {
    kestrin::testing::SimProcess sim;
    QVERIFY2(sim.Start(), sim.Error().c_str());
    GuiRig rig;
    rig.WriteFile("config.ini", kestrin::testing::ReadFileBytes(sim.ConfigFile()));
    rig.Restart();  // the simulator publishes this version: the promotion page loads
    const state::WindowState& state = rig.App().State();
    QTRY_COMPARE(state.promoBrowser.CurrentUrl(), sim.ConfigValue("PromoPageUrl"));
    QTRY_COMPARE(state.noticeBrowser.CurrentUrl(), sim.ConfigValue("NoticePageUrl"));
    std::vector<std::string> paths;
    for (const auto& entry : sim.Journal()) paths.push_back(entry["path"].get<std::string>());
    QVERIFY(std::find(paths.begin(), paths.end(), "/promo.html") != paths.end());
    QVERIFY(std::find(paths.begin(), paths.end(), "/notice.html") != paths.end());
}

void StartupTest::skinFromALibraryOnlyOthersCannotWrite_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("attached");
    QTest::newRow("found") << "found" << true;
    QTest::newRow("missing") << "missing" << false;
    QTest::newRow("writable by others") << "file o+w" << false;
    QTest::newRow("writable by its group") << "file g+w" << false;
    QTest::newRow("folder writable by others") << "folder o+w" << false;
    QTest::newRow("relative path") << "relative" << false;
}

void StartupTest::skinFromALibraryOnlyOthersCannotWrite() {
    QFETCH(QString, setup);
    QFETCH(bool, attached);
    namespace fs = std::filesystem;
    kestrin::testing::TempDir dir;
    fs::path folder = dir.Path() / "run";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    fs::path library = folder / platform::kSkinLibraryName;
    if (setup != QLatin1String("missing")) fs::copy_file(KESTRIN_SKIN_BUILD_PATH, library);
    if (setup == QLatin1String("file o+w")) fs::permissions(library, fs::perms::others_write, fs::perm_options::add);
    if (setup == QLatin1String("file g+w")) fs::permissions(library, fs::perms::group_write, fs::perm_options::add);
    if (setup == QLatin1String("folder o+w")) fs::permissions(folder, fs::perms::others_all, fs::perm_options::add);
    if (setup == QLatin1String("relative")) library = fs::relative(library, fs::current_path());

    const QString styleName = QApplication::style()->name();
    auto plain = [&styleName] {
        QApplication::setStyle(QStyleFactory::create(styleName));
        QApplication::setPalette(QApplication::style()->standardPalette());
    };
    plain();
    // A button's face (beside its text) and its top edge, as drawn now.
    auto buttonColours = [] {
        QPushButton button(QStringLiteral("x"));
        button.resize(80, 30);
        const QImage image = button.grab().toImage();
        return std::pair{image.pixelColor(image.width() - 10, image.height() / 2), image.pixelColor(image.width() / 2, 0)};
    };
    std::string problem;
    QCOMPARE(platform::AttachSkin(library, BuiltInSkinData(), "", 0, 0, 0, &problem), attached);
    const auto [face, edge] = buttonColours();
    if (attached) {
        QCOMPARE(face, QColor(0xe9, 0xed, 0xf3));
        QCOMPARE(edge, QColor(0xa9, 0xb3, 0xc1));
        QCOMPARE(qApp->palette().color(QPalette::Window), QColor(0xf4, 0xf6, 0xf9));
        // Attached again, the skin replaces itself over the same style.
        QVERIFY(platform::AttachSkin(library, BuiltInSkinData(), "", 0, 0, 0));
        auto* skin = qobject_cast<QProxyStyle*>(QApplication::style());
        QVERIFY(skin);
        QCOMPARE(skin->baseStyle()->name(), styleName);
        // The skin library takes only skin data of its own kind.
        QVERIFY(!platform::AttachSkin(library, "QWidget { color: red; }", "", 0, 0, 0));
        QVERIFY(!platform::AttachSkin(library, ".SHE\nQWidget { color: red; }", "", 0, 0, 0));
        QVERIFY(!platform::AttachSkin(library, ".SHE\nwindow=not a colour", "", 0, 0, 0));
        QVERIFY(!platform::AttachSkin(library, BuiltInSkinData(), "secret", 0, 0, 0));
    } else {
        QVERIFY(!problem.empty());
        QVERIFY(face != QColor(0xe9, 0xed, 0xf3));
    }
    plain();
}

void StartupTest::timerTickDuringItsOwnBoxIsSkipped() {
    GuiRig rig;
    rig.Restart();
    int depth = 0, deepest = 0, runs = 0;
    rig.App().Actions().Set("postingTimer", [&] {
        ++runs;
        deepest = std::max(deepest, ++depth);
        rig.Ui().ShowMessage("发单中");
        --depth;
    });
    rig.App().State().postingTimer.SetPeriodMs(5);
    QStringList boxes = DismissMessagesDuring([] { QTest::qWait(300); });
    rig.App().State().postingTimer.SetPeriodMs(0);
    QVERIFY(runs >= 2);
    QCOMPARE(deepest, 1);
    QCOMPARE(boxes.size(), runs);
}

int RunStartupTests(int argc, char** argv) {
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace kestrin::gui::testing

#include "startup_test.moc"
