#include "app/theme/theme.h"

#include "common/app_log.h"
#include "platform/bundled_fonts.h"

#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QResource>

namespace {

/// The scheme depends only on the seed, so every engine shares one computation.
const material_color::LightScheme& lightScheme() {
    static const material_color::LightScheme scheme = material_color::LightScheme::fromSeed(Theme::kSeed);
    return scheme;
}

/// Registers a font of the resources. Stored uncompressed (src/app/assets/CMakeLists.txt), its
/// bytes are handed over where they lie in the executable: registering by file name would read a
/// copy into memory, and every face drawn from it a second one, about 2.5 MB in all that stay
/// for the whole run.
int addResourceFont(const QString& path) {
    const QResource resource(path);
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression) {
        return QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
            reinterpret_cast<const char*>(resource.data()), static_cast<qsizetype>(resource.size())));
    }
    return QFontDatabase::addApplicationFont(path);
}

}  // namespace

void Theme::prepareScheme() {
    (void)lightScheme();
}

Theme::Theme(QObject* parent) : QObject(parent), m_scheme(lightScheme()), m_iconFontFamily(loadIconFont()) {}

void Theme::hideSystemCopiesOfBundledFonts() {
    const platform::FontHiding hiding =
        platform::hideSystemCopiesOfFonts({kTextFontFamily.toStdString(), kIconFontFamily.toStdString()});
    if (hiding == platform::FontHiding::Failed) {
        qCWarning(lcTheme).noquote() << QStringLiteral(
            "Could not hide the system's copies of the bundled fonts; the system's copies draw");
    }
}

QString Theme::loadIconFont() {
    // Registering the same file twice would add a second copy of the font; tests and the
    // window may each create the singleton, so the family is remembered.
    static const QString family = [] {
        const int id = addResourceFont(kIconFontPath);
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            qCWarning(lcTheme).noquote() << QStringLiteral("Could not load the icon font ") + kIconFontPath;
            return QString();
        }
        return families.first();
    }();
    return family;
}

QString Theme::registerTextFont() {
    QString family;
    for (const QString& path : kTextFontPaths) {
        const int id = addResourceFont(path);
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            qCWarning(lcTheme).noquote() << QStringLiteral("Could not load the text font ") + path;
            continue;
        }
        family = families.first();
    }
    return family;
}

void Theme::useTextFont(const QString& family) {
    if (family.isEmpty()) return;
    QFont font = QGuiApplication::font();
    font.setFamilies({family});
    QGuiApplication::setFont(font);
}
