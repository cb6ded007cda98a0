#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

/// Country flag pictures for the screens: `Flags.source(location.flag)` gives the image
/// source of a bundled 4:3 flag, or "" when there is none, so that the caller can leave
/// the flag out instead of showing a broken image.
class Flags : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Flags(QObject* parent = nullptr);

    /// Image URL of the flag for a country code (ISO 3166-1 alpha-2 or a regional code
    /// such as "gb-eng", any letter case), or "" when no flag is bundled for it.
    [[nodiscard]] Q_INVOKABLE QString source(const QString& code) const;
};
