#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace testing_support {

/// What a process has mapped of an OpenGL driver that draws: Mesa's DRI or gallium drivers, its
/// GLX vendor library and LLVM. The dispatch libraries that Qt links are no driver. `maps` is a
/// /proc/<pid>/maps file; a file that cannot be read is named in the answer.
inline QStringList driverMappings(const QString& maps) {
    QFile file(maps);
    if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("(cannot read %1)").arg(maps)};
    QStringList found;
    for (const QByteArray& line : file.readAll().split('\n')) {
        for (const char* driver : {"_dri.so", "libgallium", "libLLVM", "libGLX_mesa"}) {
            if (line.contains(driver)) found << QString::fromLatin1(line.mid(line.lastIndexOf(' ') + 1));
        }
    }
    found.removeDuplicates();
    return found;
}

}  // namespace testing_support
