#include "platform/qt/system_events.h"

#include "common/app_log.h"

#include <QNetworkInformation>

struct SystemEvents::Listeners {
    bool watching = false;
};

SystemEvents::SystemEvents(QObject* parent) : QObject(parent), m_listeners(std::make_unique<Listeners>()) {}

SystemEvents::~SystemEvents() = default;

void SystemEvents::watch() {
    if (m_listeners->watching) return;
    m_listeners->watching = true;
    // NetworkManager's backend, where it runs; without one nothing tells of network changes and
    // the connection is checked on its schedule only.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        qCInfo(lcTunnel).noquote() << QStringLiteral(
            "No network information on this system: network changes are not followed");
        return;
    }
    QNetworkInformation* information = QNetworkInformation::instance();
    connect(information, &QNetworkInformation::reachabilityChanged, this, &SystemEvents::networkChanged);
    connect(information, &QNetworkInformation::transportMediumChanged, this, &SystemEvents::networkChanged);
}
