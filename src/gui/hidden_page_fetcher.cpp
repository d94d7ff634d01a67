#include "gui/hidden_page_fetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include "gui/state_binding.h"
#include "state/value_fields.h"

namespace kestrin::gui {

HiddenPageFetcher::HiddenPageFetcher(state::BrowserField& field, QObject* parent)
    : QObject(parent), field_(field) {
    new Binding(this, field_, [this] { Fetch(); });
}

void HiddenPageFetcher::Fetch() {
    if (field_.NavigationCount() == fetched_) return;
    fetched_ = field_.NavigationCount();
    QUrl url(QString::fromStdString(field_.RequestedUrl()));
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return;
    if (!network_) network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        field_.SetCurrentUrl(reply->url().toString().toStdString());
        reply->deleteLater();
    });
}

}  // namespace kestrin::gui
