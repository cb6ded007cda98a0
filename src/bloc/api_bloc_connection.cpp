// The connection: the power button and the routing mode, whose connects, disconnects and
// restarts the connection's life runs (connection_lifecycle.cpp), and the core's
// configuration file they write.
#include "bloc/api_bloc.h"

#include "common/app_log.h"
#include "common/support_directory.h"
#include "service/xray/core_config.h"
#include "service/xray/routing_rules.h"
#include "service/xray/xray_service.h"

#include <cstdint>

namespace {

constexpr std::int64_t coreMaxMemory = 4096;

}  // namespace

QCoro::Task<> ApiBloc::_onTogglePower(std::shared_ptr<const TogglePowerButtonEvent>, Emitter emitter) {
    // The connection's life decides what a press means now; every outcome is published there.
    return m_connection->press(std::move(emitter));
}

void ApiBloc::setSocialOnly(bool on) {
    if (m_socialOnly == on) return;
    m_socialOnly = on;
    emit isSocialOnlyChanged();
    m_connection->routingChanged();
}

RunXrayRequest ApiBloc::_runRequest(const QString& directory) {
    RunXrayRequest request;
    request.datDir = (directory + QStringLiteral("/data")).toStdString();
    request.configPath = (directory + QStringLiteral("/config.json")).toStdString();
    request.maxMemory = coreMaxMemory;
    return request;
}

QCoro::Task<> ApiBloc::createOrUpdateConfigFile(ConfigLocation location) {
    const QString directory = supportDirectoryPath();
    // A forward slash appended as text: the core is given exactly this joined path.
    const QString path = directory + QStringLiteral("/config.json");

    // Built (and the port checked) before the file system is touched, so a malformed
    // location leaves an earlier file exactly as it was.
    const bool socialOnly = m_socialOnly;
    const Json document = buildCoreConfiguration(location, socialOnly ? &socialNetworkDomains() : nullptr);

    writeFileAtomically(path, QByteArray::fromStdString(document.dump()));
    m_configSocialOnly = socialOnly;
    qCInfo(lcTunnel).noquote() << QStringLiteral("Configuration file created/updated at: ") +
                                      loggedPath(path);
    co_return;
}
