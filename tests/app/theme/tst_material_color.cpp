/*
 * Checks the colour maths behind the app's theme: conversion between ARGB and hue, chroma and
 * tone, the solver that goes back to ARGB, tonal palettes, and the light scheme built from a seed.
 * Most checks convert a colour one way, read it back through hctFromArgb and compare within a
 * tolerance, so a failure can come from either direction. The known-colour table tests hctFromArgb
 * against fixed numbers and so anchors the others. No test keeps state for the next one.
 */
#include "app/theme/material_color.h"

#include <QTest>

#include <cstdlib>

using material_color::Argb;
using material_color::Hct;

namespace {

// Drops alpha and pads to six digits, so 0xFF00005D prints as #00005D and not #5D.
QString hex(Argb argb) {
    return QStringLiteral("#%1").arg(argb & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

// A shift of 16, 8 or 0 picks red, green or blue. The cast to int matters to channelDistance:
// subtracting unsigned values would wrap around instead of going negative.
int channel(Argb argb, int shift) {
    return static_cast<int>((argb >> shift) & 0xFF);
}

/// Largest difference of one colour channel between two colours.
int channelDistance(Argb a, Argb b) {
    int worst = 0;
    // Alpha takes no part, so colours that differ only in alpha have distance 0.
    for (const int shift : {16, 8, 0}) {
        worst = std::max(worst, std::abs(channel(a, shift) - channel(b, shift)));
    }
    return worst;
}

// Hue is an angle, so the shorter way round counts: 359 and 1 differ by 358 directly, and min(358,
// 2) gives 2. The result lies between 0 and 180.
double hueDistance(double a, double b) {
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

}  // namespace

// Qt Test runs the private slots as tests and pairs each with the slot of the same name plus
// _data, which fills its table first. Renaming one of a pair without the other cuts the test off
// from its rows.
class MaterialColorTest : public QObject {
    Q_OBJECT

private slots:
    /// The light scheme of the Material 3 baseline seed #6750A4 as the published
    /// reference lists it; each channel may differ by one step of rounding.
    void referenceScheme_data() {
        QTest::addColumn<quint32>("actual");
        QTest::addColumn<quint32>("expected");

        // The scheme is computed once, and each row carries one role's result beside its expected
        // value, so a failure names the role.
        const auto s = material_color::LightScheme::fromSeed(0xFF6750A4);
        QTest::newRow("primary") << s.primary << 0xFF6750A4u;
        QTest::newRow("onPrimary") << s.onPrimary << 0xFFFFFFFFu;
        QTest::newRow("primaryContainer") << s.primaryContainer << 0xFFEADDFFu;
        QTest::newRow("onPrimaryContainer") << s.onPrimaryContainer << 0xFF21005Du;
        QTest::newRow("secondary") << s.secondary << 0xFF625B71u;
        QTest::newRow("onSecondary") << s.onSecondary << 0xFFFFFFFFu;
        QTest::newRow("secondaryContainer") << s.secondaryContainer << 0xFFE8DEF8u;
        QTest::newRow("onSecondaryContainer") << s.onSecondaryContainer << 0xFF1D192Bu;
        QTest::newRow("tertiary") << s.tertiary << 0xFF7D5260u;
        QTest::newRow("tertiaryContainer") << s.tertiaryContainer << 0xFFFFD8E4u;
        QTest::newRow("onTertiaryContainer") << s.onTertiaryContainer << 0xFF31111Du;
        QTest::newRow("error") << s.error << 0xFFBA1A1Au;
        QTest::newRow("errorContainer") << s.errorContainer << 0xFFFFDAD6u;
        QTest::newRow("onErrorContainer") << s.onErrorContainer << 0xFF410002u;
        QTest::newRow("background") << s.background << 0xFFFFFBFEu;
        QTest::newRow("onBackground") << s.onBackground << 0xFF1C1B1Fu;
        QTest::newRow("surface") << s.surface << 0xFFFFFBFEu;
        QTest::newRow("onSurface") << s.onSurface << 0xFF1C1B1Fu;
        QTest::newRow("surfaceVariant") << s.surfaceVariant << 0xFFE7E0ECu;
        QTest::newRow("onSurfaceVariant") << s.onSurfaceVariant << 0xFF49454Fu;
        QTest::newRow("outline") << s.outline << 0xFF79747Eu;
        QTest::newRow("outlineVariant") << s.outlineVariant << 0xFFCAC4D0u;
        QTest::newRow("inverseSurface") << s.inverseSurface << 0xFF313033u;
        QTest::newRow("inverseOnSurface") << s.inverseOnSurface << 0xFFF4EFF4u;
        QTest::newRow("inversePrimary") << s.inversePrimary << 0xFFD0BCFFu;
        QTest::newRow("shadow") << s.shadow << 0xFF000000u;
    }

    void referenceScheme() {
        QFETCH(quint32, actual);
        QFETCH(quint32, expected);
        QVERIFY2(channelDistance(actual, expected) <= 1,
                 qPrintable(hex(actual) + QStringLiteral(" instead of ") + hex(expected)));
    }

    /// Hue, chroma and tone of colours whose CAM16 values are well known.
    void hctOfKnownColours_data() {
        QTest::addColumn<quint32>("argb");
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        QTest::addColumn<double>("tone");

        QTest::newRow("red") << 0xFFFF0000u << 27.41 << 113.36 << 53.24;
        QTest::newRow("green") << 0xFF00FF00u << 142.14 << 108.41 << 87.74;
        QTest::newRow("blue") << 0xFF0000FFu << 282.79 << 87.23 << 32.30;
        // CAM16 gives white a small chroma rather than zero, because adaptation to the white point
        // is not complete; its hue is therefore still a definite number.
        QTest::newRow("white") << 0xFFFFFFFFu << 209.49 << 2.87 << 100.0;
    }

    void hctOfKnownColours() {
        QFETCH(quint32, argb);
        QFETCH(double, hue);
        QFETCH(double, chroma);
        QFETCH(double, tone);
        const Hct hct = material_color::hctFromArgb(argb);
        QVERIFY2(hueDistance(hct.hue, hue) < 0.2, qPrintable(QString::number(hct.hue)));
        QVERIFY2(std::abs(hct.chroma - chroma) < 0.2, qPrintable(QString::number(hct.chroma)));
        QVERIFY2(std::abs(hct.tone - tone) < 0.05, qPrintable(QString::number(hct.tone)));
    }

    /// Reading a colour into HCT and solving back gives the same colour.
    void roundTrip_data() {
        QTest::addColumn<quint32>("argb");
        QTest::newRow("brand seed") << 0xFF673AB7u;
        QTest::newRow("baseline seed") << 0xFF6750A4u;
        QTest::newRow("accent") << 0xFF28B6F3u;
        QTest::newRow("red") << 0xFFFF0000u;
        QTest::newRow("yellow") << 0xFFFFFF00u;
        QTest::newRow("blue") << 0xFF0000FFu;
        QTest::newRow("dark slate") << 0xFF123456u;
        QTest::newRow("near black") << 0xFF030201u;
        QTest::newRow("pale pink") << 0xFFFFF0F5u;
        QTest::newRow("grey") << 0xFF808080u;
    }

    void roundTrip() {
        QFETCH(quint32, argb);
        const Argb back = material_color::argbFromHct(material_color::hctFromArgb(argb));
        // No rounding step is allowed here, unlike in referenceScheme: the solver must land on the
        // very same 8-bit channels.
        QVERIFY2(channelDistance(back, argb) == 0,
                 qPrintable(hex(back) + QStringLiteral(" from ") + hex(argb)));
    }

    /// A chroma beyond sRGB keeps hue and tone and gives up only chroma.
    void chromaBeyondGamutIsReduced() {
        // Pure red reaches a chroma of about 113 at tone 53 in the table above, so 200 at tone 50
        // is far out of reach.
        const Hct wanted{27.0, 200.0, 50.0};
        const Hct got = material_color::hctFromArgb(material_color::argbFromHct(wanted));
        QVERIFY2(hueDistance(got.hue, wanted.hue) < 2.0, qPrintable(QString::number(got.hue)));
        QVERIFY2(std::abs(got.tone - wanted.tone) < 0.5, qPrintable(QString::number(got.tone)));
        // The lower bound rejects a solver that meets the tone by falling back to grey; the upper
        // one shows that chroma did give way.
        QVERIFY(got.chroma > 80.0 && got.chroma < wanted.chroma);
    }

    /// Just below white some hues cannot be shown at all; the colour keeps its tone and
    /// leans towards the wanted hue instead of turning grey or another colour.
    void unreachableHueKeepsTint() {
        const Argb reddish = material_color::TonalPalette(25.0, 84.0).tone(99);
        QVERIFY(std::abs(material_color::hctFromArgb(reddish).tone - 99.0) < 0.5);
        // Hue is not measured, just the order of the channels. The strict comparisons fail for
        // grey, where all three are equal.
        QVERIFY2(channel(reddish, 16) > channel(reddish, 8) && channel(reddish, 16) > channel(reddish, 0),
                 qPrintable(hex(reddish)));
        const Argb purplish = material_color::TonalPalette(302.0, 4.0).tone(99);
        QVERIFY(std::abs(material_color::hctFromArgb(purplish).tone - 99.0) < 0.5);
        // Green is the weakest channel of a purple, so blue above green is enough to show the
        // tint, as in #FFFBFE.
        QVERIFY2(channel(purplish, 0) > channel(purplish, 8), qPrintable(hex(purplish)));
    }

    /// Every tone of a palette keeps its tone, so that contrast between roles holds.
    void paletteTonesKeepTone_data() {
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        QTest::newRow("primary of the seed") << 302.4 << 63.2;
        QTest::newRow("neutral of the seed") << 302.4 << 4.0;
        QTest::newRow("error") << 25.0 << 84.0;
    }

    void paletteTonesKeepTone() {
        QFETCH(double, hue);
        QFETCH(double, chroma);
        const material_color::TonalPalette palette(hue, chroma);
        for (const double tone :
             {0.0, 10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 70.0, 80.0, 90.0, 95.0, 99.0, 100.0}) {
            const Hct got = material_color::hctFromArgb(palette.tone(tone));
            // Tone depends on luminance alone, and so does contrast: tone 40 against tone 100
            // gives about 6.5:1 for any hue. An error of half a tone shifts that by roughly 0.1.
            QVERIFY2(std::abs(got.tone - tone) < 0.5,
                     qPrintable(QStringLiteral("tone %1 gave %2").arg(tone).arg(got.tone)));
        }
        // Tones 0 and 100 leave room for a single colour each, so chroma must vanish even in the
        // palette of chroma 84. These comparisons include alpha, which must be opaque.
        QCOMPARE(palette.tone(0), 0xFF000000u);
        QCOMPARE(palette.tone(100), 0xFFFFFFFFu);
    }
};

// Creates no application object, which is enough for plain arithmetic and strings; a test that
// needs an event loop, fonts or windows would need a different main macro.
QTEST_APPLESS_MAIN(MaterialColorTest)
#include "tst_material_color.moc"
