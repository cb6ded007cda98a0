#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace testing_support {

/// The files a process has mapped whose paths contain one of `parts`, each once. `maps` is a
/// /proc/<pid>/maps file; a file that cannot be read is named in the answer.
inline QStringList mappedFiles(const QString& maps, const QList<QByteArray>& parts) {
    QFile file(maps);
    if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("(cannot read %1)").arg(maps)};
    QStringList found;
    for (const QByteArray& line : file.readAll().split('\n')) {
        for (const QByteArray& part : parts) {
            if (line.contains(part)) found << QString::fromLatin1(line.mid(line.lastIndexOf(' ') + 1));
        }
    }
    found.removeDuplicates();
    return found;
}

/// What a process has mapped of an OpenGL driver that draws: Mesa's DRI or gallium drivers, its
/// GLX vendor library and LLVM. The dispatch libraries that Qt links are no driver.
inline QStringList driverMappings(const QString& maps) {
    return mappedFiles(maps, {"_dri.so", "libgallium", "libLLVM", "libGLX_mesa"});
}

/// The font files of the bundled families that a process has mapped: the client's own copies lie
/// in its executable, so any such file is a system's copy.
inline QStringList systemCopiesOfBundledFonts(const QString& maps) {
    return mappedFiles(maps, {"Roboto", "MaterialIcons"});
}

}  // namespace testing_support
