#include "service/device_uuid/device_info.h"

#include "common/app_error.h"
#include "common/app_log.h"
#include "platform/platform_error.h"

#include <string>
#include <utility>

namespace {

DeviceInfo::Source& testSource() {
    static DeviceInfo::Source source;
    return source;
}

platform::DeviceInformation platformDeviceInformation() {
    return platform::deviceInformation();
}

/// Registry values often hold GUIDs in braces; the backend expects them bare.
QString withoutBraces(const std::string& value) {
    QString text = QString::fromStdString(value);
    text.remove(u'{');
    text.remove(u'}');
    return text;
}

}  // namespace

DeviceInfo::DeviceInfo() : m_source(testSource() ? testSource() : Source(platformDeviceInformation)) {}

DeviceInfo::Source DeviceInfo::setSourceForTesting(Source source) {
    return std::exchange(testSource(), std::move(source));
}

platform::DeviceInformation DeviceInfo::_read() const {
    platform::DeviceInformation information;
    try {
        information = m_source();
    } catch (const platform::PlatformError& error) {
        throw AppError(QString::fromUtf8(error.what()));
    }
    // The machine id is half of the sign-in (the compiled-in salt is the other): whoever
    // holds it can sign in as this user, so no log line may carry it, as the system wrote
    // it or as the requests send it.
    const QString machineId = QString::fromStdString(information.machineId);
    addLastingLogSecret(machineId);
    addLastingLogSecret(withoutBraces(information.machineId));
    return information;
}

QString DeviceInfo::getUniqueDeviceID() {
    const platform::DeviceInformation information = _read();
    // A diagnostic of what the machine reported, with the id shown only in part.
    platform::DeviceInformation shown = information;
    shown.machineId = maskedValue(QString::fromStdString(information.machineId)).toStdString();
    qCInfo(lcDevice).noquote() << QString::fromStdString(shown.toText());
    // QString::toLower uses the Unicode tables, never the user's locale.
    const QString id = withoutBraces(information.machineId).toLower();
    // An empty id would sign every such machine in as one and the same user.
    if (id.isEmpty()) throw AppError(QStringLiteral("The machine has no id"));
    return id;
}

QString DeviceInfo::getDeviceOS() {
    return withoutBraces(_read().releaseId);
}

QString DeviceInfo::getDeviceName() {
    return withoutBraces(_read().productName);
}
