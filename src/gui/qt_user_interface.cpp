#include "gui/qt_user_interface.h"

#include <QApplication>
#include <QDesktopServices>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QThread>
#include <QUrl>

#include "data/qr_code.h"

namespace kestrin::gui {
namespace {

// Dark modules on white with the quiet zone a scanner needs; null when the
// text does not fit a QR code.
QPixmap QrPixmap(const std::string& text) {
    const std::optional<QrCode> code = EncodeQrCode(text);
    if (!code) return {};
    const int modules = code->width + 2 * kQrQuietModules;
    const int scale = QtUserInterface::kQrModulePixels;
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->Dark(x, y))
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        image.setPixel((x + kQrQuietModules) * scale + dx, (y + kQrQuietModules) * scale + dy,
                                       qRgb(0, 0, 0));
    return QPixmap::fromImage(image);
}

}  // namespace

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

void QtUserInterface::RunOnWindowThread(std::function<void()> work) {
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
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

void QtUserInterface::ShowLinkMessage(const std::string& text, const std::string& link, const std::string& caption) {
    if (link.empty()) return ShowMessage(text, caption);
    OnWindowThread([&] {
        // Rich text for the link only: the text itself is escaped, never markup.
        QString body = QString::fromStdString(text).toHtmlEscaped();
        body.replace(QStringLiteral("\r\n"), QStringLiteral("<br>")).replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        const QString address = QString::fromStdString(link).toHtmlEscaped();
        body += QStringLiteral("<br><a href=\"%1\">%1</a>").arg(address);
        QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), body, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.setTextFormat(Qt::RichText);
        box.setTextInteractionFlags(Qt::TextBrowserInteraction);
        box.setObjectName(QStringLiteral("messageBox"));
        box.setIconPixmap(QrPixmap(link));
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            label->setOpenExternalLinks(false);
            QObject::connect(label, &QLabel::linkActivated, &box,
                             [this](const QString& url) { urlOpener_(url.toStdString()); });
        }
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

void QtUserInterface::OpenOwnerBindWindow() {
    OnWindowThread([&] {
        if (openOwnerBind_) openOwnerBind_();
    });
}

std::optional<std::string> QtUserInterface::AskText(const std::string& text, const std::string& caption) {
    std::optional<std::string> answer;
    OnWindowThread([&] {
        QInputDialog box(QApplication::activeWindow());
        box.setObjectName(QStringLiteral("askTextDialog"));
        box.setWindowTitle(QString::fromStdString(caption));
        box.setLabelText(QString::fromStdString(text));
        box.setInputMode(QInputDialog::TextInput);
        if (box.exec() == QDialog::Accepted) answer = box.textValue().toStdString();
    });
    return answer;
}

void QtUserInterface::SetAuthWindowHandlers(std::function<void()> open, std::function<void()> close) {
    openAuth_ = std::move(open);
    closeAuth_ = std::move(close);
}

void QtUserInterface::SetUrlOpener(std::function<void(const std::string&)> opener) { urlOpener_ = std::move(opener); }

}  // namespace kestrin::gui
