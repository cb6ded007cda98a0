#include "common/app_log.h"

#include "common/app_error.h"
#include "common/log_file.h"
#include "common/support_directory.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

#include <cstdio>
#include <cstdlib>
#include <cstring>

Q_LOGGING_CATEGORY(lcStartup, "kevra.startup")
Q_LOGGING_CATEGORY(lcController, "kevra.controller")
Q_LOGGING_CATEGORY(lcTunnel, "kevra.tunnel")
Q_LOGGING_CATEGORY(lcSystemProxy, "kevra.proxy")
Q_LOGGING_CATEGORY(lcFeatureFlags, "kevra.flags")
Q_LOGGING_CATEGORY(lcDevice, "kevra.device")
Q_LOGGING_CATEGORY(lcTheme, "kevra.theme")
Q_LOGGING_CATEGORY(lcSettings, "kevra.settings")

namespace {

constexpr char kClientCategoryPrefix[] = "kevra.";

struct HandlerState {
    QMutex mutex;
    QtMessageHandler previous = nullptr;
    bool installed = false;
    std::shared_ptr<LogFile> file;
    /// The current connection's values and those of the whole run, longest first, so
    /// that a value holding another is masked whole.
    QStringList connectionSecrets;
    QStringList lastingSecrets;
    QStringList secrets;
    /// Lines written before the first file was set (the single-instance check runs before
    /// the file is opened), handed to that file so that it tells why a start went as it did.
    QStringList early;
    bool fileEverSet = false;
};

constexpr qsizetype kEarlyLinesKept = 200;

/// What a secret becomes in the log.
QString mask() {
    return QStringLiteral("[hidden]");
}

void rebuildSecrets(HandlerState& state) {
    QStringList all = state.lastingSecrets + state.connectionSecrets;
    all.removeAll(QString());
    all.removeDuplicates();
    std::sort(all.begin(), all.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    state.secrets = std::move(all);
}

/// The caller holds the state's mutex.
QString redactLocked(const HandlerState& state, QString line) {
    // Case ignored: the machine id shows upper-cased by the system and lower-cased in requests.
    for (const QString& secret : state.secrets) line.replace(secret, mask(), Qt::CaseInsensitive);
    return line;
}

HandlerState& handlerState() {
    // Never destroyed: Qt may still log while static objects are torn down at exit.
    static auto* state = new HandlerState;
    return *state;
}

/// Set while this thread is inside the handler: a message raised by the writing itself
/// (a file that warns) goes to the previous handler instead of waiting on the lock.
thread_local bool insideHandler = false;

void writeToStandardOutput(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    // A reader on a pipe (the end-to-end tests, a user's redirect) sees each line as it
    // happens, and a crash loses none.
    std::fflush(stdout);
}

QString levelTag(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return QStringLiteral("[DEBUG]");
        case QtInfoMsg:
            return QStringLiteral("[INFO]");
        case QtWarningMsg:
            return QStringLiteral("[WARN]");
        case QtCriticalMsg:
        case QtFatalMsg:
            break;
    }
    return QStringLiteral("[ERROR]");
}

/// ISO 8601 with milliseconds and the numeric offset ("+01:00", also "+00:00" for UTC),
/// so that lines from machines in different zones can be lined up.
QString isoTime(const QDateTime& time) {
    const int offsetSeconds = time.offsetFromUtc();
    const int offsetMinutes = std::abs(offsetSeconds) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offsetSeconds < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(offsetMinutes / 60, 2, 10, QLatin1Char('0'))
               .arg(offsetMinutes % 60, 2, 10, QLatin1Char('0'));
}

/// The feature-flag client's lines carry their level and time in the text, where the
/// other categories' lines are plain.
bool isTaggedCategory(const char* categoryName) {
    return categoryName && std::strcmp(categoryName, lcFeatureFlags().categoryName()) == 0;
}

void passOn(QtMessageHandler previous, QtMsgType type, const QMessageLogContext& context,
            const QString& message) {
    if (previous) previous(type, context, message);
}

void clientMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    HandlerState& state = handlerState();
    if (insideHandler) {
        passOn(state.previous, type, context, withoutUrlDetails(message));
        return;
    }
    insideHandler = true;
    const bool ours = isClientLogCategory(context.category);
    const QString text = ours && isTaggedCategory(context.category)
                             ? levelTaggedLine(type, QDateTime::currentDateTime(), message)
                             : message;
    QtMessageHandler previous = nullptr;
    QString cleaned;
    {
        QMutexLocker lock(&state.mutex);
        previous = state.previous;
        if (ours) {
            const QString line = redactLocked(state, text);
            // The file first: whoever reads a line on standard output finds it in the file.
            if (state.file)
                state.file->write(line);
            else if (!state.fileEverSet && state.early.size() < kEarlyLinesKept)
                state.early.append(line);
            writeToStandardOutput(line);
        } else {
            // Qt's own texts quote whatever they were given; they are cleaned for every
            // place they go, the previous handler's included.
            cleaned = redactLocked(state, withoutUrlDetails(message));
            if (state.file && type != QtDebugMsg && type != QtInfoMsg)
                state.file->write(qFormatLogMessage(type, context, cleaned));
        }
    }
    if (!ours) passOn(previous, type, context, cleaned);
    insideHandler = false;
}

}  // namespace

QString levelTaggedLine(QtMsgType type, const QDateTime& time, const QString& message) {
    return QStringLiteral("%1 %2: %3").arg(levelTag(type), isoTime(time), message);
}

bool isClientLogCategory(const char* categoryName) {
    return categoryName &&
           std::strncmp(categoryName, kClientCategoryPrefix, sizeof kClientCategoryPrefix - 1) == 0;
}

void installClientLogHandler() {
    HandlerState& state = handlerState();
    QMutexLocker lock(&state.mutex);
    if (state.installed) return;
    state.installed = true;
    state.previous = qInstallMessageHandler(clientMessageHandler);
}

void setClientLogFile(std::shared_ptr<LogFile> file) {
    HandlerState& state = handlerState();
    QMutexLocker lock(&state.mutex);
    state.file = std::move(file);
    if (!state.file || state.fileEverSet) return;
    state.fileEverSet = true;
    for (const QString& line : std::as_const(state.early)) state.file->write(line);
    state.early.clear();
}

void setLogSecrets(QStringList secrets) {
    HandlerState& state = handlerState();
    QMutexLocker lock(&state.mutex);
    state.connectionSecrets = std::move(secrets);
    rebuildSecrets(state);
}

void addLogSecrets(const QStringList& secrets) {
    HandlerState& state = handlerState();
    QMutexLocker lock(&state.mutex);
    state.connectionSecrets += secrets;
    rebuildSecrets(state);
}

void addLastingLogSecret(const QString& secret) {
    if (secret.isEmpty()) return;
    HandlerState& state = handlerState();
    QMutexLocker lock(&state.mutex);
    if (state.lastingSecrets.contains(secret)) return;
    state.lastingSecrets.append(secret);
    rebuildSecrets(state);
}

QString redactLogLine(const QString& line) {
    HandlerState& state = handlerState();
    QMutexLocker lock(&state.mutex);
    return redactLocked(state, line);
}

QString withoutUrlDetails(const QString& text) {
    // A scheme, "://", the authority; then whatever follows up to a space or a quote.
    static const QRegularExpression url(
        QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://[^\s/?#'"<>]*)([^\s'"<>]*))"));
    QString result;
    qsizetype from = 0;
    for (auto it = url.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(from, match.capturedStart() - from);
        QString authority = match.captured(1);
        // User names and passwords in the authority go too.
        if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
            authority = authority.left(authority.indexOf(QStringLiteral("://")) + 3) + authority.mid(at + 1);
        result += authority;
        if (!match.captured(2).isEmpty()) result += QStringLiteral("/…");
        from = match.capturedEnd();
    }
    result += QStringView(text).mid(from);
    return result;
}

namespace {

/// What follows `folder` in `path` (both with forward slashes; empty for the folder itself),
/// or nothing when `path` is not below it. Case is ignored, as Windows ignores it.
std::optional<QString> below(const QString& path, const QString& folder) {
    if (folder.isEmpty()) return std::nullopt;
    const QString base = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    // A home that is the root of the drive (no HOME set) would claim every path.
    if (QDir(base).isRoot()) return std::nullopt;
    if (path.compare(base, Qt::CaseInsensitive) == 0) return QString();
    const QString prefix = base + u'/';
    if (!path.startsWith(prefix, Qt::CaseInsensitive)) return std::nullopt;
    return path.mid(prefix.size());
}

}  // namespace

QString loggedPath(const QString& path) {
    if (!QDir::isAbsolutePath(QDir::fromNativeSeparators(path))) return path;
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    QString support;
    try {
        support = supportDirectoryPath();
    } catch (const AppError&) {
    }
    // The support directory first: on Linux the local state folder is the same one.
    const std::pair<QString, QString> folders[] = {
        {support, QStringLiteral("<support folder>")},
        {localStateDirectoryPath(), QStringLiteral("<local folder>")},
        {QDir::homePath(), QStringLiteral("<home folder>")},
    };
    for (const auto& [folder, name] : folders) {
        const std::optional<QString> rest = below(clean, folder);
        if (!rest) continue;
        return rest->isEmpty() ? name : name + QDir::separator() + QDir::toNativeSeparators(*rest);
    }
    return path;
}

QString maskedValue(const QString& value) {
    return QStringLiteral("%1… (%2 characters)").arg(value.left(4)).arg(value.size());
}
