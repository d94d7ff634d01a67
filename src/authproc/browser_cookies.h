#pragma once
#include <QNetworkCookie>
#include <QObject>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "net/stored_cookie.h"

class QWebEngineCookieStore;

namespace kestrin::authproc {

// Keeps the browser's cookies and kestrin's cookie store one: Take() gives
// the browser the store's cookies (changed ones set, missing ones deleted),
// and each cookie the pages set or remove is told to `tell` — except what
// the store itself just gave.
class BrowserCookies : public QObject {
public:
    using Tell = std::function<void(const net::StoredCookie& cookie, bool removed)>;
    BrowserCookies(QWebEngineCookieStore* store, Tell tell, QObject* parent);

    void Take(const std::vector<net::StoredCookie>& storeCookies);

    static net::StoredCookie FromBrowser(const QNetworkCookie& cookie);
    static QNetworkCookie ToBrowser(const net::StoredCookie& cookie);

private:
    static std::string Slot(const net::StoredCookie& cookie);
    void Added(const QNetworkCookie& cookie);
    void Removed(const QNetworkCookie& cookie);

    QWebEngineCookieStore* store_;
    Tell tell_;
    // What the browser holds, by domain, path and name: its value.
    std::map<std::string, std::string> inBrowser_;
};

}  // namespace kestrin::authproc
