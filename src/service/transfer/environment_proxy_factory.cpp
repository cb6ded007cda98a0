#include "service/transfer/environment_proxy_factory.h"

#include <QNetworkProxy>
#include <QUrl>

EnvironmentProxyFactory::EnvironmentProxyFactory(QProcessEnvironment environment)
    : m_environment(std::move(environment)) {}

QString EnvironmentProxyFactory::variable(const QString& lowerCaseName) const {
    const QString lower = m_environment.value(lowerCaseName);
    if (!lower.isEmpty()) return lower;
    return m_environment.value(lowerCaseName.toUpper());
}

bool EnvironmentProxyFactory::bypassed(const QString& host) const {
    const QStringList entries = variable(QStringLiteral("no_proxy")).split(u',', Qt::SkipEmptyParts);
    for (QString entry : entries) {
        entry = entry.trimmed().toLower();
        if (entry.isEmpty()) continue;
        if (entry == u"*") return true;
        // Entries may carry a port, which we do not tell apart.
        const qsizetype colon = entry.lastIndexOf(u':');
        if (colon > 0 && !entry.contains(u']') && entry.count(u':') == 1) entry.truncate(colon);
        if (entry.startsWith(u'.')) entry.remove(0, 1);
        const QString lowerHost = host.toLower();
        if (lowerHost == entry || lowerHost.endsWith(u'.' + entry)) return true;
    }
    return false;
}

QList<QNetworkProxy> EnvironmentProxyFactory::queryProxy(const QNetworkProxyQuery& query) {
    const QString scheme = query.url().scheme().toLower();
    QString setting;
    if (scheme == u"http") {
        setting = variable(QStringLiteral("http_proxy"));
    } else if (scheme == u"https") {
        setting = variable(QStringLiteral("https_proxy"));
    }
    if (setting.isEmpty() || bypassed(query.peerHostName())) return {QNetworkProxy(QNetworkProxy::NoProxy)};

    QUrl proxyUrl = QUrl::fromUserInput(setting);
    if (!setting.contains(QStringLiteral("://"))) proxyUrl = QUrl(QStringLiteral("http://") + setting);
    if (!proxyUrl.isValid() || proxyUrl.host().isEmpty()) return {QNetworkProxy(QNetworkProxy::NoProxy)};

    const auto type =
        proxyUrl.scheme().startsWith(u"socks") ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy;
    const int defaultPort = type == QNetworkProxy::Socks5Proxy ? 1080 : 80;
    return {QNetworkProxy(type, proxyUrl.host(), static_cast<quint16>(proxyUrl.port(defaultPort)),
                          proxyUrl.userName(), proxyUrl.password())};
}
