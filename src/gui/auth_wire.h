#pragma once
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <string>
#include <vector>

#include "net/stored_cookie.h"

namespace kestrin::state {
class TextField;
class WindowState;
}  // namespace kestrin::state

namespace kestrin::gui::authwire {

// kestrin and kestrin-auth talk over the child's stdin and stdout: one JSON
// object per line, its "kind" naming the message. kestrin keeps every file
// (ac.ini, cookies.txt) and runs every flow; kestrin-auth shows the window
// and its page and reports what the user and the page do.
//
// kestrin -> kestrin-auth: start (host, skinLibrary, skin, x, y, texts, periodMs, url, cookies),
//   text (name, text), timer (periodMs), navigate (url), cookies (lines),
//   certificate (id, accept), raise, close; for tests: evaluate (id, script),
//   type (name, text), click (name).
// kestrin-auth -> kestrin: text (name, text), url (url), action (name),
//   cookie (op "set"/"remove", line), certificate (id, host, chain, description),
//   loaded (ok, title), closed; for tests: evaluated (id, value).
QByteArray Encode(const QJsonObject& message);
// Takes the complete lines off the front of `buffer`; a line that is no JSON
// object is dropped.
std::vector<QJsonObject> TakeMessages(QByteArray& buffer);

// Cookies travel as the lines of the cookie file.
QJsonArray CookieLines(const std::vector<net::StoredCookie>& cookies);
std::vector<net::StoredCookie> CookiesOf(const QJsonArray& lines);

// The text controls of the authorization window, whose text both sides keep.
std::vector<state::TextField*> AuthTexts(state::WindowState& window);
// Buttons, links and the poll timer of the authorization window: what
// kestrin-auth may ask kestrin to run.
std::vector<std::string> AuthActions(const state::WindowState& window);

#ifdef KESTRIN_TEST_HOOKS
// The environment variable that lets tests drive kestrin-auth (evaluate,
// type, click); only builds with the test hooks know it.
inline constexpr const char* kTestDriveVariable = "KESTRIN_AUTH_TEST_DRIVE";
#endif

}  // namespace kestrin::gui::authwire
