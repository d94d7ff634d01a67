#pragma once
#include <QNetworkCookie>
#include <QObject>
#include <map>
#include <string>

#include "net/stored_cookie.h"

class QWebEngineCookieStore;

namespace kestrin::net {
class HttpEngine;
}

namespace kestrin::gui {

// Keeps the browser's cookies and the HTTP engine's store one: the browser
// profile starts with the engine's cookies (the file reread first, so a
// login made by another process counts), a cookie the pages set goes into
// the engine's store, and one the engine gets later reaches the browser.
class AuthBrowserCookies : public QObject {
public:
    AuthBrowserCookies(const net::HttpEngine& engine, QWebEngineCookieStore* store, QObject* parent);
    ~AuthBrowserCookies() override;

    static net::StoredCookie FromBrowser(const QNetworkCookie& cookie);
    static QNetworkCookie ToBrowser(const net::StoredCookie& cookie);

private:
    static std::string Slot(const net::StoredCookie& cookie);
    void FromEngine();
    void Added(const QNetworkCookie& cookie);
    void Removed(const QNetworkCookie& cookie);

    const net::HttpEngine& engine_;
    QWebEngineCookieStore* store_;
    // What the browser holds, by domain, path and name: its value.
    std::map<std::string, std::string> inBrowser_;
    int subscription_ = 0;
};

}  // namespace kestrin::gui
