#include "app/theme/material_color.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

namespace material_color {
namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

[[nodiscard]] Vec3 multiply(const Mat3& m, const Vec3& v) {
    Vec3 out{};
    for (std::size_t row = 0; row < 3; ++row) {
        out[row] = m[row][0] * v[0] + m[row][1] * v[1] + m[row][2] * v[2];
    }
    return out;
}

[[nodiscard]] Mat3 inverse(const Mat3& m) {
    const double a = m[0][0], b = m[0][1], c = m[0][2];
    const double d = m[1][0], e = m[1][1], f = m[1][2];
    const double g = m[2][0], h = m[2][1], i = m[2][2];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return Mat3{{{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
                 {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
                 {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}}};
}

/// Linear sRGB (0..100) to CIE XYZ (0..100): the sRGB primaries scaled so that sRGB white
/// lands exactly on the D65 white below. The rounded matrix of IEC 61966-2-1 misses it by a
/// little, which is enough to turn the hue of near-greys.
constexpr Mat3 kSrgbToXyz{{{0.4124564, 0.3575761, 0.1804375},
                           {0.2126729, 0.7151522, 0.0721750},
                           {0.0193339, 0.1191920, 0.9503041}}};

/// CIE XYZ to the cone responses of CAM16.
constexpr Mat3 kXyzToCone{
    {{0.401288, 0.650173, -0.051461}, {-0.250268, 1.204414, 0.045854}, {-0.002079, 0.048952, 0.953127}}};

/// D65, the white of sRGB.
constexpr Vec3 kWhite{95.047, 100.0, 108.883};

/// CIE L* constants: epsilon = (6/29)^3 and kappa = (29/3)^3.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

/// Chroma below this is grey: the wanted colour is the sRGB grey of the tone.
constexpr double kGreyChroma = 1e-4;
/// Chroma step when a palette's chroma cannot be shown and the nearest reachable one is
/// looked for. A range narrower than this may be missed; the fallback then still gives the
/// right tone.
constexpr double kChromaStep = 2.0;
/// How far above the wanted chroma that look-up goes: near white the shown range of a
/// nearly grey palette can start a few units above zero.
constexpr double kChromaScanMargin = 20.0;

[[nodiscard]] double linearized(int channel) {
    const double c = channel / 255.0;
    return 100.0 * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

[[nodiscard]] int delinearized(double linear) {
    const double n = std::clamp(linear / 100.0, 0.0, 1.0);
    const double c = n <= 0.0031308 ? n * 12.92 : 1.055 * std::pow(n, 1.0 / 2.4) - 0.055;
    return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0));
}

[[nodiscard]] Argb argbFromLinear(const Vec3& linear) {
    return 0xFF000000u | (static_cast<Argb>(delinearized(linear[0])) << 16) |
           (static_cast<Argb>(delinearized(linear[1])) << 8) | static_cast<Argb>(delinearized(linear[2]));
}

[[nodiscard]] double sanitizedDegrees(double degrees) {
    const double d = std::fmod(degrees, 360.0);
    return d < 0.0 ? d + 360.0 : d;
}

/// CAM16 under the viewing conditions Material designs for: a D65 white, an adapting
/// luminance of 200/pi times the luminance of L* 50, a mid-grey (L* 50) background and an
/// average surround. Everything that depends only on those is computed once here.
struct Cam16Model {
    Mat3 xyzToSrgb = inverse(kSrgbToXyz);
    Mat3 coneToXyz = inverse(kXyzToCone);
    double n = 0, aw = 0, nbb = 0, ncb = 0, c = 0, nc = 0, fl = 0, z = 0;
    Vec3 rgbD{};

    Cam16Model() {
        const double adaptingLuminance = 200.0 / std::numbers::pi * yFromLstar(50.0) / 100.0;
        const double backgroundLstar = 50.0;
        const double surround = 2.0;

        const Vec3 coneWhite = multiply(kXyzToCone, kWhite);
        const double f = 0.8 + surround / 10.0;
        c = f >= 0.9 ? std::lerp(0.59, 0.69, (f - 0.9) * 10.0) : std::lerp(0.525, 0.59, (f - 0.8) * 10.0);
        nc = f;
        // Degree of adaptation to the white; the illuminant is not discounted.
        const double degree =
            std::clamp(f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0)), 0.0, 1.0);
        for (std::size_t i = 0; i < 3; ++i) {
            rgbD[i] = degree * (100.0 / coneWhite[i]) + 1.0 - degree;
        }
        const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
        const double k4 = k * k * k * k;
        fl = k4 * adaptingLuminance + 0.1 * (1.0 - k4) * (1.0 - k4) * std::cbrt(5.0 * adaptingLuminance);
        n = yFromLstar(backgroundLstar) / kWhite[1];
        z = 1.48 + std::sqrt(n);
        nbb = 0.725 / std::pow(n, 0.2);
        ncb = nbb;
        Vec3 adaptedWhite{};
        for (std::size_t i = 0; i < 3; ++i) {
            adaptedWhite[i] = adapt(rgbD[i] * coneWhite[i]);
        }
        aw = (2.0 * adaptedWhite[0] + adaptedWhite[1] + 0.05 * adaptedWhite[2]) * nbb;
    }

    /// Post-adaptation compression of one cone response.
    [[nodiscard]] double adapt(double component) const {
        const double f = std::pow(fl * std::abs(component) / 100.0, 0.42);
        return std::copysign(400.0 * f / (f + 27.13), component);
    }

    [[nodiscard]] double unadapt(double adapted) const {
        const double base = std::max(0.0, 27.13 * std::abs(adapted) / (400.0 - std::abs(adapted)));
        return std::copysign(100.0 / fl * std::pow(base, 1.0 / 0.42), adapted);
    }

    [[nodiscard]] double eccentricity(double hueDegrees) const {
        return 0.25 * (std::cos(hueDegrees * std::numbers::pi / 180.0 + 2.0) + 3.8);
    }

    /// Hue (degrees) and chroma of a colour given in XYZ.
    [[nodiscard]] std::pair<double, double> hueAndChroma(const Vec3& xyz) const {
        const Vec3 cone = multiply(kXyzToCone, xyz);
        Vec3 adapted{};
        for (std::size_t i = 0; i < 3; ++i) {
            adapted[i] = adapt(rgbD[i] * cone[i]);
        }
        const double a = (11.0 * adapted[0] - 12.0 * adapted[1] + adapted[2]) / 11.0;
        const double b = (adapted[0] + adapted[1] - 2.0 * adapted[2]) / 9.0;
        const double u = (20.0 * adapted[0] + 20.0 * adapted[1] + 21.0 * adapted[2]) / 20.0;
        const double p2 = (40.0 * adapted[0] + 20.0 * adapted[1] + adapted[2]) / 20.0;
        const double hue = sanitizedDegrees(std::atan2(b, a) * 180.0 / std::numbers::pi);
        const double j = 100.0 * std::pow(p2 * nbb / aw, c * z);
        const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
        const double p1 = 50000.0 / 13.0 * eccentricity(huePrime) * nc * ncb;
        const double t = p1 * std::hypot(a, b) / (u + 0.305);
        const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, n), 0.73);
        return {hue, alpha * std::sqrt(j / 100.0)};
    }

    /// XYZ of the colour with CAM16 lightness J, chroma and hue (degrees).
    [[nodiscard]] Vec3 xyz(double j, double chroma, double hue) const {
        const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
        const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, n), 0.73), 1.0 / 0.9);
        const double hueRadians = hue * std::numbers::pi / 180.0;
        const double p1 = eccentricity(hue) * (50000.0 / 13.0) * nc * ncb;
        const double p2 = aw * std::pow(j / 100.0, 1.0 / c / z) / nbb;
        const double hueSin = std::sin(hueRadians);
        const double hueCos = std::cos(hueRadians);
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hueCos + 108.0 * t * hueSin);
        const double a = gamma * hueCos;
        const double b = gamma * hueSin;
        const Vec3 adapted{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
                           (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                           (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
        Vec3 cone{};
        for (std::size_t i = 0; i < 3; ++i) {
            cone[i] = unadapt(adapted[i]) / rgbD[i];
        }
        return multiply(coneToXyz, cone);
    }

    /// Linear sRGB (may lie outside 0..100) of the colour with this hue and chroma whose
    /// luminance is `y`. At fixed hue and chroma luminance rises with J, so J is bisected.
    [[nodiscard]] Vec3 linearSrgb(double hue, double chroma, double y) const {
        double low = 0.0;
        double high = 100.0;
        while (xyz(high, chroma, hue)[1] < y && high < 1000.0) {
            high *= 2.0;
        }
        for (int i = 0; i < 36; ++i) {
            const double mid = (low + high) / 2.0;
            (xyz(mid, chroma, hue)[1] < y ? low : high) = mid;
        }
        return multiply(xyzToSrgb, xyz((low + high) / 2.0, chroma, hue));
    }

    [[nodiscard]] bool inGamut(double hue, double chroma, double y) const {
        constexpr double kSlack = 1e-7;
        const Vec3 rgb = linearSrgb(hue, chroma, y);
        return std::all_of(rgb.begin(), rgb.end(),
                           [](double v) { return v >= -kSlack && v <= 100.0 + kSlack; });
    }

    /// The chroma nearest to `chroma` that can be shown at this hue and luminance, if any.
    /// Along one hue the shown chromas form one range; near white and black it need not
    /// start at zero, since the sRGB greys there are not CAM16's achromatic colours.
    [[nodiscard]] std::optional<double> nearestShownChroma(double hue, double chroma, double y) const {
        if (inGamut(hue, chroma, y)) {
            return chroma;
        }
        std::optional<double> best;
        for (double sample = 0.0; sample <= chroma + kChromaScanMargin; sample += kChromaStep) {
            if (inGamut(hue, sample, y) && (!best || std::abs(sample - chroma) < std::abs(*best - chroma))) {
                best = sample;
            }
        }
        if (!best) {
            return std::nullopt;
        }
        // Refine the edge of the range that faces the wanted chroma.
        double shown = *best;
        double hidden = chroma > shown ? std::min(chroma, shown + kChromaStep) : shown - kChromaStep;
        for (int i = 0; i < 24; ++i) {
            const double mid = (shown + hidden) / 2.0;
            (inGamut(hue, mid, y) ? shown : hidden) = mid;
        }
        return shown;
    }
};

[[nodiscard]] const Cam16Model& model() {
    static const Cam16Model instance;
    return instance;
}

}  // namespace

double yFromLstar(double lstar) {
    const double ft = (lstar + 16.0) / 116.0;
    const double ft3 = ft * ft * ft;
    return 100.0 * (ft3 > kEpsilon ? ft3 : (116.0 * ft - 16.0) / kKappa);
}

double lstarFromY(double y) {
    const double t = y / 100.0;
    const double f = t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
    return 116.0 * f - 16.0;
}

Hct hctFromArgb(Argb argb) {
    const Vec3 linear{linearized(static_cast<int>((argb >> 16) & 0xFF)),
                      linearized(static_cast<int>((argb >> 8) & 0xFF)),
                      linearized(static_cast<int>(argb & 0xFF))};
    const Vec3 xyz = multiply(kSrgbToXyz, linear);
    const auto [hue, chroma] = model().hueAndChroma(xyz);
    return Hct{hue, chroma, lstarFromY(xyz[1])};
}

Argb argbFromHct(Hct hct) {
    if (hct.tone <= 0.0) {
        return 0xFF000000u;
    }
    if (hct.tone >= 100.0) {
        return 0xFFFFFFFFu;
    }
    const double y = yFromLstar(hct.tone);
    if (hct.chroma < kGreyChroma) {
        return argbFromLinear(Vec3{y, y, y});
    }
    const Cam16Model& cam = model();
    const double hue = sanitizedDegrees(hct.hue);
    if (const auto chroma = cam.nearestShownChroma(hue, hct.chroma, y)) {
        return argbFromLinear(cam.linearSrgb(hue, *chroma, y));
    }
    // The hue cannot be shown at this tone at all (a red or a purple just below white).
    // Mixing with the grey of the same luminance keeps the tone exactly, because luminance
    // is linear in linear sRGB, and keeps the colour's tint as far as sRGB allows.
    const Vec3 wanted = cam.linearSrgb(hue, hct.chroma, y);
    double share = 1.0;
    for (const double v : wanted) {
        if (v > 100.0) {
            share = std::min(share, (100.0 - y) / (v - y));
        } else if (v < 0.0) {
            share = std::min(share, y / (y - v));
        }
    }
    return argbFromLinear(
        Vec3{y + share * (wanted[0] - y), y + share * (wanted[1] - y), y + share * (wanted[2] - y)});
}

TonalPalette::TonalPalette(double hue, double chroma) : m_hue(sanitizedDegrees(hue)), m_chroma(chroma) {}

Argb TonalPalette::tone(double tone) const {
    return argbFromHct(Hct{m_hue, m_chroma, tone});
}

CorePalette CorePalette::fromSeed(Argb seed) {
    const Hct hct = hctFromArgb(seed);
    return CorePalette{
        TonalPalette(hct.hue, std::max(48.0, hct.chroma)),
        TonalPalette(hct.hue, 16.0),
        TonalPalette(hct.hue + 60.0, 24.0),
        TonalPalette(hct.hue, 4.0),
        TonalPalette(hct.hue, 8.0),
        TonalPalette(25.0, 84.0),
    };
}

LightScheme LightScheme::fromSeed(Argb seed) {
    const CorePalette p = CorePalette::fromSeed(seed);
    LightScheme s{};
    s.primary = p.primary.tone(40);
    s.onPrimary = p.primary.tone(100);
    s.primaryContainer = p.primary.tone(90);
    s.onPrimaryContainer = p.primary.tone(10);
    s.secondary = p.secondary.tone(40);
    s.onSecondary = p.secondary.tone(100);
    s.secondaryContainer = p.secondary.tone(90);
    s.onSecondaryContainer = p.secondary.tone(10);
    s.tertiary = p.tertiary.tone(40);
    s.onTertiary = p.tertiary.tone(100);
    s.tertiaryContainer = p.tertiary.tone(90);
    s.onTertiaryContainer = p.tertiary.tone(10);
    s.error = p.error.tone(40);
    s.onError = p.error.tone(100);
    s.errorContainer = p.error.tone(90);
    s.onErrorContainer = p.error.tone(10);
    s.background = p.neutral.tone(99);
    s.onBackground = p.neutral.tone(10);
    s.surface = s.background;
    s.onSurface = s.onBackground;
    s.surfaceVariant = p.neutralVariant.tone(90);
    s.onSurfaceVariant = p.neutralVariant.tone(30);
    s.outline = p.neutralVariant.tone(50);
    s.outlineVariant = p.neutralVariant.tone(80);
    s.shadow = p.neutral.tone(0);
    s.scrim = s.shadow;
    s.inverseSurface = p.neutral.tone(20);
    s.inverseOnSurface = p.neutral.tone(95);
    s.inversePrimary = p.primary.tone(80);
    s.surfaceTint = s.primary;
    return s;
}

}  // namespace material_color
