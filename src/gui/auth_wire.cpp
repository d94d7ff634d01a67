#include "gui/auth_wire.h"

#include <QJsonDocument>

#include "state/window_state.h"

namespace kestrin::gui::authwire {

QByteArray Encode(const QJsonObject& message) {
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

std::vector<QJsonObject> TakeMessages(QByteArray& buffer) {
    std::vector<QJsonObject> messages;
    qsizetype start = 0;
    for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n', start)) {
        const QJsonDocument document = QJsonDocument::fromJson(buffer.mid(start, end - start));
        if (document.isObject()) messages.push_back(document.object());
        start = end + 1;
    }
    buffer.remove(0, start);
    return messages;
}

QJsonArray CookieLines(const std::vector<net::StoredCookie>& cookies) {
    QJsonArray lines;
    for (const net::StoredCookie& cookie : cookies) lines.append(QString::fromStdString(net::FormatCookieLine(cookie)));
    return lines;
}

std::vector<net::StoredCookie> CookiesOf(const QJsonArray& lines) {
    std::vector<net::StoredCookie> cookies;
    for (const QJsonValue& line : lines)
        if (auto cookie = net::ParseCookieLine(line.toString().toStdString())) cookies.push_back(std::move(*cookie));
    return cookies;
}

std::vector<state::TextField*> AuthTexts(state::WindowState& window) {
    std::vector<state::TextField*> texts;
    for (state::Control* control : window.Controls())
        if (state::WindowState::IsAuthWindowControl(control->Name()))
            if (auto* text = dynamic_cast<state::TextField*>(control)) texts.push_back(text);
    return texts;
}

std::vector<std::string> AuthActions(const state::WindowState& window) {
    std::vector<std::string> names;
    for (state::Control* control : window.Controls())
        if (state::WindowState::IsAuthWindowControl(control->Name()) &&
            (dynamic_cast<state::ButtonField*>(control) || dynamic_cast<state::TimerField*>(control)))
            names.push_back(control->Name());
    return names;
}

}  // namespace kestrin::gui::authwire
