#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <source_location>

namespace testing_support {

/// The bytes of `fixtures/<name>` in the folder of the source file that calls this, exactly as
/// stored: nothing is added or taken away, not even a final newline. A fixture that cannot be
/// read ends the test program with a message naming it and the line that asked for it: that is a
/// broken checkout, not an outcome of the test.
///
/// The folder comes from the caller's file name as the compiler was given it. Through the compiler
/// cache that name is relative to the compiler's working folder, and Qt Test's folder definitions,
/// with which QFINDTESTDATA would resolve it, are left out for the cache's sake
/// (cmake/CompilerCache.cmake); so a relative name is tried against the test program's folder and
/// each folder above it, which include the build tree's folders the compiler ran in.
[[nodiscard]] inline QByteArray fixture(const char* name,
                                        std::source_location caller = std::source_location::current()) {
    const QString wanted = QFileInfo(QFile::decodeName(caller.file_name())).path() +
                           QStringLiteral("/fixtures/") + QString::fromUtf8(name);
    QString path;
    if (QDir::isAbsolutePath(wanted)) {
        path = wanted;
    } else {
        QDir base(QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                               : QDir::currentPath());
        do {
            if (QFileInfo::exists(base.filePath(wanted))) path = base.filePath(wanted);
        } while (path.isEmpty() && base.cdUp());
    }
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qFatal("%s:%u: the test fixture %s cannot be read", caller.file_name(), unsigned(caller.line()),
               qPrintable(wanted));
    }
    return file.readAll();
}

}  // namespace testing_support
