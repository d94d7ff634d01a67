#include "authproc/browser_cookies.h"

#include <QDateTime>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <set>


namespace kestrin::authproc {

BrowserCookies::BrowserCookies(QWebEngineCookieStore* store, Tell tell, QObject* parent)
    : QObject(parent), store_(store), tell_(std::move(tell)) {
    connect(store_, &QWebEngineCookieStore::cookieAdded, this, &BrowserCookies::Added);
    connect(store_, &QWebEngineCookieStore::cookieRemoved, this, &BrowserCookies::Removed);
}

std::string BrowserCookies::Slot(const net::StoredCookie& cookie) {
    return cookie.domain + '\t' + cookie.path + '\t' + cookie.name;
}

net::StoredCookie BrowserCookies::FromBrowser(const QNetworkCookie& cookie) {
    net::StoredCookie stored;
    QString domain = cookie.domain();
    stored.includeSubdomains = domain.startsWith(QLatin1Char('.'));
    if (stored.includeSubdomains) domain.remove(0, 1);
    stored.domain = domain.toStdString();
    stored.path = cookie.path().isEmpty() ? std::string("/") : cookie.path().toStdString();
    stored.secure = cookie.isSecure();
    stored.httpOnly = cookie.isHttpOnly();
    stored.expires = cookie.isSessionCookie() ? 0 : cookie.expirationDate().toSecsSinceEpoch();
    stored.name = cookie.name().toStdString();
    stored.value = cookie.value().toStdString();
    return stored;
}

QNetworkCookie BrowserCookies::ToBrowser(const net::StoredCookie& stored) {
    QNetworkCookie cookie(QByteArray::fromStdString(stored.name), QByteArray::fromStdString(stored.value));
    // A host-only cookie carries no domain: the origin it is set for names the host.
    if (stored.includeSubdomains) cookie.setDomain(QLatin1Char('.') + QString::fromStdString(stored.domain));
    cookie.setPath(QString::fromStdString(stored.path));
    cookie.setSecure(stored.secure);
    cookie.setHttpOnly(stored.httpOnly);
    if (stored.expires > 0) cookie.setExpirationDate(QDateTime::fromSecsSinceEpoch(stored.expires));
    return cookie;
}

void BrowserCookies::Take(const std::vector<net::StoredCookie>& storeCookies) {
    std::set<std::string> present;
    for (const net::StoredCookie& cookie : storeCookies) {
        const std::string slot = Slot(cookie);
        present.insert(slot);
        auto known = inBrowser_.find(slot);
        if (known != inBrowser_.end() && known->second == cookie.value) continue;
        inBrowser_[slot] = cookie.value;
        store_->setCookie(ToBrowser(cookie), QUrl(QStringLiteral("https://") + QString::fromStdString(cookie.domain) +
                                                  QLatin1Char('/')));
    }
    for (auto it = inBrowser_.begin(); it != inBrowser_.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        const std::size_t tab = it->first.find('\t');
        const std::size_t tab2 = it->first.find('\t', tab + 1);
        net::StoredCookie gone;
        gone.domain = it->first.substr(0, tab);
        gone.path = it->first.substr(tab + 1, tab2 - tab - 1);
        gone.name = it->first.substr(tab2 + 1);
        it = inBrowser_.erase(it);
        store_->deleteCookie(ToBrowser(gone),
                             QUrl(QStringLiteral("https://") + QString::fromStdString(gone.domain) + QLatin1Char('/')));
    }
}

void BrowserCookies::Added(const QNetworkCookie& cookie) {
    const net::StoredCookie stored = FromBrowser(cookie);
    const std::string slot = Slot(stored);
    auto known = inBrowser_.find(slot);
    if (known != inBrowser_.end() && known->second == stored.value) return;   // what the store gave it
    inBrowser_[slot] = stored.value;
    tell_(stored, false);
}

void BrowserCookies::Removed(const QNetworkCookie& cookie) {
    const net::StoredCookie stored = FromBrowser(cookie);
    // A replaced cookie is removed before its successor is added: only a
    // removal of the value still known counts.
    auto known = inBrowser_.find(Slot(stored));
    if (known == inBrowser_.end() || known->second != stored.value) return;
    inBrowser_.erase(known);
    tell_(stored, true);
}

}  // namespace kestrin::authproc
