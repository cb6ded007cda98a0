#pragma once

#include "material_color.h"

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>

/// The client's colours and icon font, for every screen: `Theme.primary`, `Theme.surface`,
/// `Theme.iconFontFamily` and so on.
///
/// The colours are the roles of one light Material 3 scheme generated from the brand seed
/// (deep purple). The Material style of Qt Quick Controls only knows the older Material
/// look with a themable primary/accent/background, so the scheme is computed here and the
/// screens take their colours from it.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor seed READ seed CONSTANT)
    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor onPrimary READ onPrimary CONSTANT)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer CONSTANT)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer CONSTANT)
    Q_PROPERTY(QColor secondary READ secondary CONSTANT)
    Q_PROPERTY(QColor onSecondary READ onSecondary CONSTANT)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer CONSTANT)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer CONSTANT)
    Q_PROPERTY(QColor tertiary READ tertiary CONSTANT)
    Q_PROPERTY(QColor onTertiary READ onTertiary CONSTANT)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer CONSTANT)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer CONSTANT)
    Q_PROPERTY(QColor error READ error CONSTANT)
    Q_PROPERTY(QColor onError READ onError CONSTANT)
    Q_PROPERTY(QColor errorContainer READ errorContainer CONSTANT)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer CONSTANT)
    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QColor onBackground READ onBackground CONSTANT)
    Q_PROPERTY(QColor surface READ surface CONSTANT)
    Q_PROPERTY(QColor onSurface READ onSurface CONSTANT)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant CONSTANT)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant CONSTANT)
    Q_PROPERTY(QColor outline READ outline CONSTANT)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant CONSTANT)
    Q_PROPERTY(QColor shadow READ shadow CONSTANT)
    Q_PROPERTY(QColor scrim READ scrim CONSTANT)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface CONSTANT)
    Q_PROPERTY(QColor inverseOnSurface READ inverseOnSurface CONSTANT)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary CONSTANT)
    Q_PROPERTY(QColor surfaceTint READ surfaceTint CONSTANT)
    Q_PROPERTY(QString iconFontFamily READ iconFontFamily CONSTANT)

public:
    /// The seed of the scheme: deep purple.
    static constexpr material_color::Argb kSeed = 0xFF673AB7;
    /// Where the bundled Material Icons font lies in the resources.
    static inline const QString kIconFontPath =
        QStringLiteral(":/Kevra/app/assets/fonts/MaterialIcons-Regular.ttf");

    /// The bundled text font, in the weights the screens use.
    static inline const QStringList kTextFontPaths{
        QStringLiteral(":/Kevra/app/assets/fonts/Roboto-Regular.ttf"),
        QStringLiteral(":/Kevra/app/assets/fonts/Roboto-Medium.ttf"),
        QStringLiteral(":/Kevra/app/assets/fonts/Roboto-Bold.ttf")};

    explicit Theme(QObject* parent = nullptr);

    /// Registers the bundled text font (Roboto, Material's own, Latin and Cyrillic alike) and
    /// makes it the application's font. Without it each system draws with fonts of its own,
    /// and where none covers both scripts Latin and Cyrillic come out in different faces. Must
    /// run before the first QML engine, when the Material style picks its fonts.
    static void loadTextFont();

    /// Registers the bundled icon font with the application once per process and returns
    /// its family name ("Material Icons"), or an empty text when it cannot be loaded.
    [[nodiscard]] static QString loadIconFont();

    [[nodiscard]] QColor seed() const { return color(kSeed); }
    [[nodiscard]] QColor primary() const { return color(m_scheme.primary); }
    [[nodiscard]] QColor onPrimary() const { return color(m_scheme.onPrimary); }
    [[nodiscard]] QColor primaryContainer() const { return color(m_scheme.primaryContainer); }
    [[nodiscard]] QColor onPrimaryContainer() const { return color(m_scheme.onPrimaryContainer); }
    [[nodiscard]] QColor secondary() const { return color(m_scheme.secondary); }
    [[nodiscard]] QColor onSecondary() const { return color(m_scheme.onSecondary); }
    [[nodiscard]] QColor secondaryContainer() const { return color(m_scheme.secondaryContainer); }
    [[nodiscard]] QColor onSecondaryContainer() const { return color(m_scheme.onSecondaryContainer); }
    [[nodiscard]] QColor tertiary() const { return color(m_scheme.tertiary); }
    [[nodiscard]] QColor onTertiary() const { return color(m_scheme.onTertiary); }
    [[nodiscard]] QColor tertiaryContainer() const { return color(m_scheme.tertiaryContainer); }
    [[nodiscard]] QColor onTertiaryContainer() const { return color(m_scheme.onTertiaryContainer); }
    [[nodiscard]] QColor error() const { return color(m_scheme.error); }
    [[nodiscard]] QColor onError() const { return color(m_scheme.onError); }
    [[nodiscard]] QColor errorContainer() const { return color(m_scheme.errorContainer); }
    [[nodiscard]] QColor onErrorContainer() const { return color(m_scheme.onErrorContainer); }
    [[nodiscard]] QColor background() const { return color(m_scheme.background); }
    [[nodiscard]] QColor onBackground() const { return color(m_scheme.onBackground); }
    [[nodiscard]] QColor surface() const { return color(m_scheme.surface); }
    [[nodiscard]] QColor onSurface() const { return color(m_scheme.onSurface); }
    [[nodiscard]] QColor surfaceVariant() const { return color(m_scheme.surfaceVariant); }
    [[nodiscard]] QColor onSurfaceVariant() const { return color(m_scheme.onSurfaceVariant); }
    [[nodiscard]] QColor outline() const { return color(m_scheme.outline); }
    [[nodiscard]] QColor outlineVariant() const { return color(m_scheme.outlineVariant); }
    [[nodiscard]] QColor shadow() const { return color(m_scheme.shadow); }
    [[nodiscard]] QColor scrim() const { return color(m_scheme.scrim); }
    [[nodiscard]] QColor inverseSurface() const { return color(m_scheme.inverseSurface); }
    [[nodiscard]] QColor inverseOnSurface() const { return color(m_scheme.inverseOnSurface); }
    [[nodiscard]] QColor inversePrimary() const { return color(m_scheme.inversePrimary); }
    [[nodiscard]] QColor surfaceTint() const { return color(m_scheme.surfaceTint); }
    [[nodiscard]] QString iconFontFamily() const { return m_iconFontFamily; }

private:
    [[nodiscard]] static QColor color(material_color::Argb argb) { return QColor::fromRgba(argb); }

    material_color::LightScheme m_scheme;
    QString m_iconFontFamily;
};
