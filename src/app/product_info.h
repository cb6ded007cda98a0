#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

/// The product's facts for the screens, from the build settings (build_settings.h), so that
/// QML writes none of them itself: `ProductInfo.name` for the window's title,
/// `ProductInfo.version` for the settings tab, the window's fixed size.
class ProductInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(int windowWidth READ windowWidth CONSTANT)
    Q_PROPERTY(int windowHeight READ windowHeight CONSTANT)

public:
    explicit ProductInfo(QObject* parent = nullptr);

    [[nodiscard]] QString name() const;
    /// "1.0.0": the project's version, without a prefix.
    [[nodiscard]] QString version() const;
    [[nodiscard]] int windowWidth() const;
    [[nodiscard]] int windowHeight() const;
};
