#include "gui/browser_helper_processors.h"

#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>

#include "platform/affinity.h"
#include "platform/helper_launch.h"
#include "platform/install_layout.h"

namespace kestrin::gui {

namespace {

// The engine reads its helper's path from this variable before its own default.
constexpr const char* kEngineProcessVariable = "QTWEBENGINEPROCESS_PATH";

bool IsExecutable(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QString FindLauncher() {
    const QString name = QString::fromLatin1(platform::kHelperLauncherName);
    QStringList candidates;
    // Beside the executable in the build tree, then PREFIX/libexec/kestrin.
    candidates << QString::fromStdString((platform::ExecutableDir() / platform::kHelperLauncherName).string())
               << QString::fromStdString((platform::InstalledLibexecDir() / platform::kHelperLauncherName).string());
#ifdef KESTRIN_WEBENGINE_LAUNCHER_BUILD_PATH
    candidates << QStringLiteral(KESTRIN_WEBENGINE_LAUNCHER_BUILD_PATH);
#endif
    for (const QString& candidate : candidates)
        if (IsExecutable(candidate)) return QFileInfo(candidate).absoluteFilePath();
    return {};
}

}  // namespace

QString KeepStartProcessorsForBrowserHelpers() {
    if (platform::AllowedProcessorCount() < 2) return {};
    const QString processors = QString::fromStdString(platform::AllowedProcessorList());
    QString engineProcess = qEnvironmentVariable(kEngineProcessVariable);
    if (engineProcess.isEmpty())
        engineProcess = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
    if (!IsExecutable(engineProcess)) return QStringLiteral("no browser helper at ") + engineProcess;
    const QString launcher = FindLauncher();
    if (launcher.isEmpty()) return QString::fromLatin1(platform::kHelperLauncherName) + QStringLiteral(" not found");
    qputenv(platform::kHelperProcessorsVariable, processors.toUtf8());
    qputenv(platform::kHelperProgramVariable, QFile::encodeName(engineProcess));
    qputenv(kEngineProcessVariable, QFile::encodeName(launcher));
    return {};
}

}  // namespace kestrin::gui
