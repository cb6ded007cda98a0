#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

/// The product's facts for the screens, from the build settings (build_settings.h), so that
/// QML writes none of them itself.
class ProductInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ProductInfo(QObject* parent = nullptr);

    /// The product's name: the window's title.
    Q_PROPERTY(QString name READ name CONSTANT)
    [[nodiscard]] QString name() const;
    /// The project's version, "major.minor.patch" without a prefix: the settings tab shows it.
    Q_PROPERTY(QString version READ version CONSTANT)
    [[nodiscard]] QString version() const;
    /// The main window's fixed size.
    Q_PROPERTY(int windowWidth READ windowWidth CONSTANT)
    [[nodiscard]] int windowWidth() const;
    Q_PROPERTY(int windowHeight READ windowHeight CONSTANT)
    [[nodiscard]] int windowHeight() const;
};
