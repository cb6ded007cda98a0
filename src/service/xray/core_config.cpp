#include "service/xray/core_config.h"

#include "common/app_error.h"
#include "common/app_log.h"
#include "service/xray/proxy_manager.h"
#include "service/xray/routing_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdint>
#include <string>

namespace {

constexpr int kSmallestPort = 1;
constexpr int kLargestPort = 65535;
/// The core's memory cap, in megabytes.
constexpr std::int64_t kCoreMaxMemory = 4096;

/// A forward slash appended as text: the core is given exactly this joined path.
QString configFilePath(const QString& directory) {
    return directory + QStringLiteral("/config.json");
}

/// The backend sends the port as text. Only a plain decimal integer (an optional sign, then
/// digits, nothing around them) naming a port the core can connect to is accepted, so that a
/// malformed answer fails here instead of producing a configuration the core would reject
/// later. The value itself is never put into the message: connection parameters stay out of
/// the log.
int parsePort(const QString& text) {
    const auto formatError = [] {
        return AppError(QStringLiteral("Invalid server port: not a decimal integer"));
    };
    const auto rangeError = [] {
        return AppError(QStringLiteral("Invalid server port: not between %1 and %2")
                            .arg(kSmallestPort)
                            .arg(kLargestPort));
    };
    qsizetype index = 0;
    bool negative = false;
    if (index < text.size() && (text[index] == u'+' || text[index] == u'-')) {
        negative = text[index] == u'-';
        ++index;
    }
    if (index == text.size()) throw formatError();
    int value = 0;
    for (; index < text.size(); ++index) {
        const char16_t c = text[index].unicode();
        if (c < u'0' || c > u'9') throw formatError();
        // Past the largest port the value stops growing: the remaining digits are only
        // checked to be digits, and nothing overflows however long the text is.
        if (value <= kLargestPort) value = value * 10 + (c - u'0');
    }
    if (negative || value < kSmallestPort || value > kLargestPort) throw rangeError();
    return value;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

/// The routing rules of the "social networks only" mode: the listed domains (and every name
/// under them) through the server, everything else through the direct outbound. Without
/// them the core sends everything through its first outbound, the server.
Json socialOnlyRules(const QStringList& domains) {
    Json matches = Json::array();
    for (const QString& domain : domains) matches.push_back("domain:" + domain.toStdString());
    Json throughServer = Json::object();
    throughServer["type"] = "field";
    throughServer["domain"] = std::move(matches);
    throughServer["outboundTag"] = "proxy";
    Json everythingElse = Json::object();
    everythingElse["type"] = "field";
    everythingElse["network"] = "tcp,udp";
    everythingElse["outboundTag"] = "direct";
    return Json::array({std::move(throughServer), std::move(everythingElse)});
}

}  // namespace

Json buildCoreConfiguration(const ConfigLocation& location, const QStringList* socialDomains) {
    const int port = parsePort(location.port());

    Json log = Json::object();
    log["access"] = "";
    log["error"] = "";
    log["loglevel"] = "warning";

    Json inboundSettings = Json::object();
    inboundSettings["auth"] = "noauth";
    inboundSettings["udp"] = true;
    Json sniffing = Json::object();
    sniffing["destOverride"] = Json::array({"http", "tls", "quic", "fakedns"});
    sniffing["enabled"] = true;
    sniffing["routeOnly"] = true;
    Json inbound = Json::object();
    inbound["listen"] = kLocalProxyHost;
    inbound["port"] = kLocalProxyPort;
    inbound["protocol"] = "http";
    inbound["settings"] = std::move(inboundSettings);
    inbound["sniffing"] = std::move(sniffing);
    inbound["tag"] = "http";

    Json user = Json::object();
    user["encryption"] = "none";
    user["flow"] = "xtls-rprx-vision";
    user["id"] = utf8(location.uuid());
    Json server = Json::object();
    server["address"] = utf8(location.server());
    server["port"] = port;
    server["users"] = Json::array({std::move(user)});
    Json proxySettings = Json::object();
    proxySettings["vnext"] = Json::array({std::move(server)});
    Json reality = Json::object();
    reality["fingerprint"] = "chrome";
    reality["publicKey"] = utf8(location.pbk());
    reality["serverName"] = utf8(location.sni());
    Json streamSettings = Json::object();
    streamSettings["network"] = "tcp";
    streamSettings["realitySettings"] = std::move(reality);
    streamSettings["security"] = "reality";
    streamSettings["tcpSettings"] = Json::object();
    Json proxy = Json::object();
    proxy["protocol"] = "vless";
    proxy["settings"] = std::move(proxySettings);
    proxy["streamSettings"] = std::move(streamSettings);
    proxy["tag"] = "proxy";

    Json direct = Json::object();
    direct["protocol"] = "freedom";
    direct["tag"] = "direct";
    Json block = Json::object();
    block["protocol"] = "blackhole";
    block["tag"] = "block";

    Json routing = Json::object();
    routing["domainMatcher"] = "linear";
    routing["domainStrategy"] = "IPOnDemand";
    routing["rules"] = socialDomains ? socialOnlyRules(*socialDomains) : Json::array();

    Json api = Json::object();
    api["tag"] = "api";
    api["listen"] =
        QStringLiteral("%1:%2").arg(QLatin1String(kLocalProxyHost)).arg(settings::coreApiPort).toStdString();
    // The control API listens on loopback without authentication, so every local process
    // of every user of the machine can call it. Handler and routing services would let such
    // a process add an inbound on all interfaces (an open proxy into the user's tunnel) or
    // an outbound with a rule that sends the user's traffic elsewhere; only the logger and
    // the traffic statistics are offered.
    api["services"] = Json::array({"LoggerService", "StatsService"});

    Json level = Json::object();
    level["handshake"] = 4;
    level["connIdle"] = 300;
    level["uplinkOnly"] = 2;
    level["downlinkOnly"] = 5;
    level["statsUserUplink"] = true;
    level["statsUserDownlink"] = true;
    level["bufferSize"] = 4;
    Json levels = Json::object();
    levels["0"] = std::move(level);
    Json system = Json::object();
    system["statsInboundUplink"] = true;
    system["statsInboundDownlink"] = true;
    system["statsOutboundUplink"] = true;
    system["statsOutboundDownlink"] = true;
    Json policy = Json::object();
    policy["levels"] = std::move(levels);
    policy["system"] = std::move(system);

    Json document = Json::object();
    document["log"] = std::move(log);
    document["inbounds"] = Json::array({std::move(inbound)});
    document["outbounds"] = Json::array({std::move(proxy), std::move(direct), std::move(block)});
    document["routing"] = std::move(routing);
    document["stats"] = Json::object();
    document["api"] = std::move(api);
    document["policy"] = std::move(policy);
    return document;
}

void writeCoreConfigFile(const QString& directory, const ConfigLocation& location, bool socialOnly) {
    const QString path = configFilePath(directory);
    // Built (and the port checked) before the file system is touched, so a malformed
    // location leaves an earlier file exactly as it was.
    const Json document = buildCoreConfiguration(location, socialOnly ? &socialNetworkDomains() : nullptr);
    writeFileAtomically(path, QByteArray::fromStdString(document.dump()));
    qCInfo(lcTunnel).noquote() << QStringLiteral("Configuration file created/updated at: ") +
                                      loggedPath(path);
}

RunXrayRequest coreRunRequest(const QString& directory) {
    RunXrayRequest request;
    request.datDir = (directory + QStringLiteral("/data")).toStdString();
    request.configPath = configFilePath(directory).toStdString();
    request.maxMemory = kCoreMaxMemory;
    return request;
}

// QSaveFile writes a temporary file next to the target and renames it over the old one on
// commit, so a crash or a full disk leaves the previous configuration intact instead of a
// truncated one.
void writeFileAtomically(const QString& path, const QByteArray& content) {
    const QString filePath = QDir::fromNativeSeparators(path);
    const QString directory = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(directory)) {
        throw AppError(QStringLiteral("Cannot create the directory %1").arg(loggedPath(directory)));
    }
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        throw AppError(QStringLiteral("Cannot write %1: %2").arg(loggedPath(path), file.errorString()));
    }
    // The file holds the user's access credentials for the server: readable by the
    // owner only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(content) != content.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw AppError(QStringLiteral("Cannot write %1: %2").arg(loggedPath(path), reason));
    }
}
