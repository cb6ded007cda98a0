#pragma once

#include "app/theme/material_color.h"

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>

/// The client's colours and icon font, for every screen: `Theme.surface`, `Theme.accent`,
/// `Theme.iconFontFamily` and so on.
///
/// The screens are drawn dark: near-black surfaces, lighter tiles on them, a light blue
/// accent and white text. Their colours are named here by what they are for, so that a
/// screen never spells a colour itself. The Material style of Qt Quick Controls only knows
/// the older Material look with a themable primary/accent/background; the window gives it
/// the primary and the background of one light Material 3 scheme generated from the brand
/// seed (deep purple), which is what the dialogs, the help sheet and the spinners show.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // The Material style's colours, from the brand scheme.
    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor background READ background CONSTANT)
    // The dark look of the screens.
    Q_PROPERTY(QColor surface READ surface CONSTANT)
    Q_PROPERTY(QColor tile READ tile CONSTANT)
    Q_PROPERTY(QColor optionTile READ optionTile CONSTANT)
    Q_PROPERTY(QColor optionTileSelected READ optionTileSelected CONSTANT)
    Q_PROPERTY(QColor field READ field CONSTANT)
    Q_PROPERTY(QColor divider READ divider CONSTANT)
    Q_PROPERTY(QColor messageBar READ messageBar CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor textOnAccent READ textOnAccent CONSTANT)
    Q_PROPERTY(QColor textOnDark READ textOnDark CONSTANT)
    Q_PROPERTY(QColor mutedTextOnDark READ mutedTextOnDark CONSTANT)
    Q_PROPERTY(QColor linkTextOnDark READ linkTextOnDark CONSTANT)
    Q_PROPERTY(QColor separatorOnDark READ separatorOnDark CONSTANT)
    Q_PROPERTY(QColor focusRing READ focusRing CONSTANT)
    Q_PROPERTY(QColor switchOn READ switchOn CONSTANT)
    Q_PROPERTY(QColor discConnected READ discConnected CONSTANT)
    Q_PROPERTY(QColor discDisconnected READ discDisconnected CONSTANT)
    Q_PROPERTY(QColor pingFast READ pingFast CONSTANT)
    Q_PROPERTY(QColor pingMedium READ pingMedium CONSTANT)
    Q_PROPERTY(QColor pingSlow READ pingSlow CONSTANT)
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
    /// The families of those files, as the files name them.
    static inline const QString kIconFontFamily = QStringLiteral("Material Icons");
    static inline const QString kTextFontFamily = QStringLiteral("Roboto");

    /// Hides the system's own copies of the bundled families (platform::hideSystemCopiesOfFonts),
    /// so that the bundled files draw them. First, before anything asks for a font; any thread.
    static void hideSystemCopiesOfBundledFonts();

    explicit Theme(QObject* parent = nullptr);

    /// The bundled text font (Roboto, Material's own, Latin and Cyrillic alike) is the
    /// application's font. Without it each system draws with fonts of its own, and where none
    /// covers both scripts Latin and Cyrillic come out in different faces. In two steps, so that
    /// start-up can do the slow one on another thread: registerTextFont registers the font's
    /// files and returns its family (empty when none loads), on any thread; useTextFont, on the
    /// GUI thread, makes that family the application's font. Both before the window's QML is
    /// loaded, when the Material style picks its fonts.
    [[nodiscard]] static QString registerTextFont();
    static void useTextFont(const QString& family);

    /// Registers the bundled icon font with the application once per process and returns
    /// its family name ("Material Icons"), or an empty text when it cannot be loaded.
    [[nodiscard]] static QString loadIconFont();

    /// Works the colour scheme out from the seed, once per process, on any thread. The first
    /// Theme does it otherwise, on the GUI thread while the window's QML is loaded: a few
    /// milliseconds of colour arithmetic that start-up can have done beside its other steps.
    static void prepareScheme();

    /// The Material style's primary (buttons of the dialogs, the spinners): the scheme's primary.
    [[nodiscard]] QColor primary() const { return color(m_scheme.primary); }
    /// The Material style's background (the window before its content, the dialogs).
    [[nodiscard]] QColor background() const { return color(m_scheme.background); }

    /// Every page and the bars above and below it.
    [[nodiscard]] QColor surface() const { return color(0xFF121212); }
    /// Cards and tiles on the surface: the location bar and entries, the settings cards, the
    /// tab bar.
    [[nodiscard]] QColor tile() const { return color(0xFF1E1E1E); }
    /// A subscription period, and the one chosen.
    [[nodiscard]] QColor optionTile() const { return color(0xFF212121); }
    [[nodiscard]] QColor optionTileSelected() const { return color(0xFF303030); }
    /// A text field on the surface.
    [[nodiscard]] QColor field() const { return color(0xFF2A2A2A); }
    /// The hairline between the rows of a tile.
    [[nodiscard]] QColor divider() const { return color(0xFF3A3A3A); }
    /// The transient message at the bottom of a page.
    [[nodiscard]] QColor messageBar() const { return color(0xFF323232); }
    /// What is current or chosen: the tab, the location, the period; the main button.
    [[nodiscard]] QColor accent() const { return color(0xFF28B6F3); }
    /// The label of a button filled with the accent.
    [[nodiscard]] QColor textOnAccent() const { return color(0xFFFFFFFF); }
    /// Text and icons on the surfaces, tiles and fields.
    [[nodiscard]] QColor textOnDark() const { return color(0xFFFFFFFF); }
    /// Hints, captions, the version and the small icons that lead on.
    [[nodiscard]] QColor mutedTextOnDark() const { return color(0xFF9E9E9E); }
    /// The legal links.
    [[nodiscard]] QColor linkTextOnDark() const { return color(0xFFBDBDBD); }
    /// The bar between the legal links.
    [[nodiscard]] QColor separatorOnDark() const { return color(0xFF757575); }
    /// The keyboard-focus mark around a control.
    [[nodiscard]] QColor focusRing() const { return color(0xFFFFFFFF); }
    /// A switch that is on.
    [[nodiscard]] QColor switchOn() const { return color(0xFF4CAF50); }
    /// The power button's inner disc; its outer ring is the same colour, faded.
    [[nodiscard]] QColor discConnected() const { return color(0xFF289DF1); }
    [[nodiscard]] QColor discDisconnected() const { return color(0xFF3B3B3B); }
    /// The ping bar of a location: up to 50 ms, up to 100 ms, slower.
    [[nodiscard]] QColor pingFast() const { return color(0xFF4CAF50); }
    [[nodiscard]] QColor pingMedium() const { return color(0xFFFF9800); }
    [[nodiscard]] QColor pingSlow() const { return color(0xFFF44336); }

    [[nodiscard]] QString iconFontFamily() const { return m_iconFontFamily; }

private:
    [[nodiscard]] static QColor color(material_color::Argb argb) { return QColor::fromRgba(argb); }

    material_color::LightScheme m_scheme;
    QString m_iconFontFamily;
};
