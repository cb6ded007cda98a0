#pragma once

#include <QString>
#include <QStringList>

/// The exact PowerShell commands the client must run to switch the system proxy, as the
/// argument lists the program receives (first the options that keep the user's profile
/// scripts and any prompt out).
namespace proxy_commands {

/// The key of the user's Internet settings, where the system proxy lives.
inline const QString settingsKey =
    QStringLiteral("HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

inline QStringList setValue(const QString& valueName, const QString& value) {
    return {
        QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
        QStringLiteral("Set-ItemProperty -Path '%1' -Name %2 -Value %3").arg(settingsKey, valueName, value)};
}
inline QStringList setServer(const QString& address) {
    return setValue(QStringLiteral("ProxyServer"), QLatin1Char('\'') + address + QLatin1Char('\''));
}
inline QStringList enable() {
    return setValue(QStringLiteral("ProxyEnable"), QStringLiteral("1"));
}
inline QStringList disable() {
    return setValue(QStringLiteral("ProxyEnable"), QStringLiteral("0"));
}

}  // namespace proxy_commands
