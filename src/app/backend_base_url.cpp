#include "app/backend_base_url.h"

#include "common/app_log.h"

#include <QUrl>

namespace {

/// The value as the log may show it: without whatever stands before an "@" in its authority.
QString shownValue(const QString& value) {
    const QUrl url(value, QUrl::StrictMode);
    if (url.isValid() && !url.userInfo().isEmpty()) return url.toString(QUrl::RemoveUserInfo);
    // Not a URL Qt can take apart: cut everything up to the last "@" rather than risk
    // printing a password.
    const qsizetype at = value.lastIndexOf(u'@');
    if (at >= 0) return QStringLiteral("…") + value.mid(at);
    return value;
}

}  // namespace

QString chooseBackendBaseUrl(const QString& remoteValue, const QString& builtInDefault) {
    const auto fallBack = [&](const QString& why) {
        qCWarning(lcStartup).noquote()
            << QStringLiteral("The remote backend address %1; using the built-in default %2")
                   .arg(why, builtInDefault);
        return builtInDefault;
    };
    if (remoteValue.trimmed().isEmpty()) return fallBack(QStringLiteral("is empty"));
    const QUrl url(remoteValue, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.isRelative() || (scheme != u"http" && scheme != u"https") ||
        url.host().isEmpty()) {
        return fallBack(
            QStringLiteral("\"%1\" is not an absolute http or https URL").arg(shownValue(remoteValue)));
    }
    if (!url.userInfo().isEmpty()) {
        return fallBack(QStringLiteral("\"%1\" carries user credentials").arg(shownValue(remoteValue)));
    }
    return remoteValue;
}
