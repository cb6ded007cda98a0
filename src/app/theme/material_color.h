#pragma once

#include <cstdint>

/// Material Design 3 colour maths, free of Qt so that it can be checked on its own.
///
/// Colours are described in HCT: hue and chroma of the CAM16 colour appearance model
/// and tone as CIE L*. Tone alone decides contrast, so a scheme can pair any two hues
/// by tone and still meet its contrast targets; hue and chroma give the "same colour,
/// lighter or darker" steps of a tonal palette.
namespace material_color {

/// Opaque sRGB colour as 0xAARRGGBB.
using Argb = std::uint32_t;

/// A colour in HCT: hue in degrees [0, 360), CAM16 chroma (0 and up), tone in [0, 100].
struct Hct {
    double hue = 0.0;
    double chroma = 0.0;
    double tone = 0.0;
};

/// Relative luminance Y (0..100) of a CIE L* (0..100).
[[nodiscard]] double yFromLstar(double lstar);

/// CIE L* (0..100) of a relative luminance Y (0..100).
[[nodiscard]] double lstarFromY(double y);

/// Hue, chroma and tone of an sRGB colour (alpha is ignored).
[[nodiscard]] Hct hctFromArgb(Argb argb);

/// The sRGB colour closest to the wanted hue, chroma and tone. The tone is always met.
/// When the chroma cannot be shown at that hue and tone, the reachable chroma nearest to
/// it is taken; when the hue cannot be shown at all at that tone (some hues just below
/// white), the colour is mixed with the grey of that tone until sRGB can show it.
[[nodiscard]] Argb argbFromHct(Hct hct);

/// The tones of one hue and chroma: the building block of a Material scheme.
class TonalPalette {
public:
    TonalPalette(double hue, double chroma);

    [[nodiscard]] double hue() const { return m_hue; }
    [[nodiscard]] double chroma() const { return m_chroma; }

    /// The palette's colour at `tone` (0 black .. 100 white).
    [[nodiscard]] Argb tone(double tone) const;

private:
    double m_hue;
    double m_chroma;
};

/// The six key palettes that Material derives from one seed colour.
struct CorePalette {
    TonalPalette primary;
    TonalPalette secondary;
    TonalPalette tertiary;
    TonalPalette neutral;
    TonalPalette neutralVariant;
    TonalPalette error;

    /// Primary keeps the seed's hue with at least chroma 48; secondary is a muted version
    /// of it, tertiary turns the hue by 60 degrees, the neutrals are nearly grey with a hint
    /// of the seed, error is a fixed red.
    [[nodiscard]] static CorePalette fromSeed(Argb seed);
};

/// The colour roles of a light Material 3 scheme.
struct LightScheme {
    Argb primary;
    Argb onPrimary;
    Argb primaryContainer;
    Argb onPrimaryContainer;
    Argb secondary;
    Argb onSecondary;
    Argb secondaryContainer;
    Argb onSecondaryContainer;
    Argb tertiary;
    Argb onTertiary;
    Argb tertiaryContainer;
    Argb onTertiaryContainer;
    Argb error;
    Argb onError;
    Argb errorContainer;
    Argb onErrorContainer;
    Argb background;
    Argb onBackground;
    Argb surface;
    Argb onSurface;
    Argb surfaceVariant;
    Argb onSurfaceVariant;
    Argb outline;
    Argb outlineVariant;
    Argb shadow;
    Argb scrim;
    Argb inverseSurface;
    Argb inverseOnSurface;
    Argb inversePrimary;
    Argb surfaceTint;

    [[nodiscard]] static LightScheme fromSeed(Argb seed);
};

}  // namespace material_color
