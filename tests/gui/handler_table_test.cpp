// The controls of both windows against the action table: a control that
// can be clicked or that ticks and has no action would do nothing at all.
#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <map>
#include <set>

#include "authproc/auth_window.h"
#include "gui_rig.h"
#include "handler_table_test.h"
#include "state/value_fields.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

using kestrin::gui::testing::GuiRig;
using kestrin::testing::SimProcess;

namespace {

// The names under which a window's clickable and ticking controls run:
// buttons and links of the window's state, any push button the state holds,
// its timers, and the items of its popup menus.
std::set<std::string> ActionNamesOf(QWidget* window, const kestrin::state::WindowState& state) {
    std::map<std::string, const kestrin::state::Control*> controls;
    for (const kestrin::state::Control* control : state.Controls()) controls[control->Name()] = control;
    std::set<std::string> names;
    for (QObject* object : window->findChildren<QObject*>()) {
        const std::string name = object->objectName().toStdString();
        if (name.empty()) continue;
        if (qobject_cast<QAction*>(object)) {
            names.insert(name);
            continue;
        }
        auto control = controls.find(name);
        if (control == controls.end()) continue;
        const bool clickable = dynamic_cast<const kestrin::state::ButtonField*>(control->second) != nullptr;
        const bool ticking = qobject_cast<QTimer*>(object) != nullptr;
        auto* button = qobject_cast<QAbstractButton*>(object);
        const bool pushed = button && !button->isCheckable();
        if (clickable || ticking || pushed) names.insert(name);
    }
    return names;
}

class HandlerTableTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<GuiRig> rig_;

private slots:
    void initTestCase() {
        // The authorization window loads its page: from the simulator, never a real site.
        sim_ = std::make_unique<SimProcess>();
        QVERIFY2(sim_->Start(), sim_->Error().c_str());
        rig_ = std::make_unique<GuiRig>();
        rig_->WriteFile("config.ini", kestrin::testing::ReadFileBytes(sim_->ConfigFile()));
        rig_->Restart();
    }
    void cleanupTestCase() {
        rig_.reset();
        sim_.reset();
    }

    void everyControlOfBothWindowsHasAnAction() {
        kestrin::gui::MainWindow& window = rig_->Window();
        // kestrin-auth builds this window over a mirror of the state and runs
        // each click by name in kestrin: the names must be kestrin's actions.
        kestrin::authproc::AuthWindow authWindow(rig_->App().State(), rig_->App().Actions(),
                                                 QStringLiteral("127.0.0.1"));
        QWidget* auth = &authWindow;
        const auto& actions = rig_->App().Actions();
        for (QWidget* root : {static_cast<QWidget*>(&window), auth}) {
            const std::set<std::string> names = ActionNamesOf(root, rig_->App().State());
            QVERIFY2(!names.empty(), root->objectName().toUtf8());
            for (const std::string& name : names) {
                // Posting ticks on the scheduler's own worker; its timer only shows the period.
                if (name == "postingTimer") continue;
                QVERIFY2(actions.Has(name), ("no action for " + name).c_str());
            }
        }
        // The walk must reach each kind: a button, a link, a menu item and a timer of each window.
        const std::set<std::string> mainNames = ActionNamesOf(&window, rig_->App().State());
        const std::set<std::string> authNames = ActionNamesOf(auth, rig_->App().State());
        for (const char* name : {"linkCheckButton", "helpLink", "checkAllMenuItem", "refreshTokenTimer", "bindOwnerButton"})
            QVERIFY2(mainNames.count(name), name);
        QVERIFY(authNames.count("authPollTimer"));
    }

    // A click that finds no action says so in the log instead of doing nothing.
    void aButtonWithoutItsActionIsLogged() {
        rig_->App().Actions().Set("linkCheckButton", nullptr);
        auto* button = rig_->Find<QAbstractButton>("linkCheckButton");
        QVERIFY(button);
        button->click();
        QVERIFY(rig_->App().State().logEdit.Text().find("——控件linkCheckButton没有对应的操作") != std::string::npos);
    }
};

}  // namespace

int RunHandlerTableTests(int argc, char** argv) {
    HandlerTableTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "handler_table_test.moc"
