#include "bloc/api_bloc.h"

#include "common/app_log.h"
#include "common/support_directory.h"
#include "service/xray/core_config.h"
#include "service/xray/routing_rules.h"

QCoro::Task<> ApiBloc::createOrUpdateConfigFile(ConfigLocation location) {
    const QString directory = supportDirectoryPath();
    // A forward slash appended as text: the core is given exactly this joined path.
    const QString path = directory + QStringLiteral("/config.json");

    // Built (and the port checked) before the file system is touched, so a malformed
    // location leaves an earlier file exactly as it was.
    const bool socialOnly = isSocialOnly;
    const Json document = buildCoreConfiguration(location, socialOnly ? &socialNetworkDomains() : nullptr);

    writeFileAtomically(path, QByteArray::fromStdString(document.dump()));
    m_configSocialOnly = socialOnly;
    qCInfo(lcTunnel).noquote() << QStringLiteral("Configuration file created/updated at: ") + path;
    co_return;
}
