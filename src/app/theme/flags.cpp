#include "app/theme/flags.h"

#include <QFile>

#include <algorithm>

namespace {

/// Flag codes are short runs of lower-case letters and digits joined by hyphens. The code
/// comes from the backend, so anything else (a slash, a dot) is refused before it can
/// become part of a resource path.
bool isFlagCode(const QString& code) {
    constexpr qsizetype kMaxLength = 16;
    if (code.isEmpty() || code.size() > kMaxLength || code.startsWith(u'-') || code.endsWith(u'-')) {
        return false;
    }
    return std::all_of(code.begin(), code.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
    });
}

}  // namespace

Flags::Flags(QObject* parent) : QObject(parent) {}

QString Flags::source(const QString& code) const {
    const QString key = code.trimmed().toLower();
    if (!isFlagCode(key)) {
        return QString();
    }
    const QString path = QStringLiteral("/Kevra/flags/") + key + QStringLiteral(".svg");
    return QFile::exists(u':' + path) ? QStringLiteral("qrc:") + path : QString();
}
