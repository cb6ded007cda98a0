#pragma once

#include <QNetworkProxyFactory>
#include <QProcessEnvironment>

/// Chooses proxies only from `http_proxy`, `https_proxy` and `no_proxy` (and their
/// upper-case forms), never from the OS settings: while the tunnel is on, the OS proxy
/// points at the client's own local core, and backend requests must not go through it.
class EnvironmentProxyFactory : public QNetworkProxyFactory {
public:
    explicit EnvironmentProxyFactory(
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;

private:
    [[nodiscard]] QString variable(const QString& lowerCaseName) const;
    [[nodiscard]] bool bypassed(const QString& host) const;

    QProcessEnvironment m_environment;
};
