// Kestrin's skin: the skin data is ".SHE" followed by a Qt style sheet in
// UTF-8, applied to the whole application.
#include <QApplication>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int SkinH_AttachRes(const unsigned char* data, int size,
                                                                      const char* password, int, int, int) {
    static constexpr char kMagic[] = ".SHE";
    constexpr int kMagicSize = sizeof kMagic - 1;
    if (!data || size < kMagicSize || std::memcmp(data, kMagic, kMagicSize) != 0) return 1;
    // This skin format carries no password; a skin that asks for one is not ours.
    if (password && *password) return 2;
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application) return 3;
    application->setStyleSheet(
        QString::fromUtf8(reinterpret_cast<const char*>(data) + kMagicSize, size - kMagicSize));
    return 0;
}
