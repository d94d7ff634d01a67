#include "gui/qt_user_interface.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

namespace kestrin::gui {

QtUserInterface::QtUserInterface() {
    urlOpener_ = [](const std::string& url) {
        QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(url)));
    };
}

void QtUserInterface::OnWindowThread(const std::function<void()>& work) {
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
}

void QtUserInterface::ShowMessage(const std::string& text, const std::string& caption) {
    OnWindowThread([&] {
        QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                        QMessageBox::Ok, QApplication::activeWindow());
        box.setTextFormat(Qt::PlainText);  // texts from servers are shown as written, never as markup
        box.setObjectName(QStringLiteral("messageBox"));
        box.exec();
    });
}

void QtUserInterface::OpenUrl(const std::string& url) {
    OnWindowThread([&] { urlOpener_(url); });
}

void QtUserInterface::OpenAuthWindow() {
    OnWindowThread([&] {
        if (openAuth_) openAuth_();
    });
}

void QtUserInterface::CloseAuthWindow() {
    OnWindowThread([&] {
        if (closeAuth_) closeAuth_();
    });
}

void QtUserInterface::SetAuthWindowHandlers(std::function<void()> open, std::function<void()> close) {
    openAuth_ = std::move(open);
    closeAuth_ = std::move(close);
}

void QtUserInterface::SetUrlOpener(std::function<void(const std::string&)> opener) { urlOpener_ = std::move(opener); }

}  // namespace kestrin::gui
