#pragma once

#include "kevra_fake_powershell_dir_locations.h"
#include "proxy_commands.h"
#include "service/api/model/api_model.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QtGlobal>

/// Puts the fake PowerShell (fake_powershell/) first on the search path for one test and reads
/// back what it recorded. Each test gets a fresh record file and default behaviour (every
/// command succeeds at once). The test target needs kevra_use_fake_powershell().
class FakePowershell {
public:
    struct Call {
        QString event;  ///< "start" or "end"
        QStringList arguments;
        bool operator==(const Call&) const = default;
    };

    FakePowershell() {
        if (m_originalPath.isNull()) m_originalPath = qEnvironmentVariable("PATH");
        qputenv("PATH", QDir::toNativeSeparators(QString::fromUtf8(kevraFakePowershellDir)).toLocal8Bit() +
                            QDir::listSeparator().toLatin1() + m_originalPath.toLocal8Bit());
        qputenv("KEVRA_FAKE_POWERSHELL_LOG", logPath().toLocal8Bit());
        succeedAtOnce();
    }
    ~FakePowershell() { qputenv("PATH", m_originalPath.toLocal8Bit()); }
    FakePowershell(const FakePowershell&) = delete;
    FakePowershell& operator=(const FakePowershell&) = delete;

    /// Back to the default: every command succeeds at once.
    void succeedAtOnce() {
        for (const char* name : {"KEVRA_FAKE_POWERSHELL_FAIL_MATCH", "KEVRA_FAKE_POWERSHELL_FAIL_CODE",
                                 "KEVRA_FAKE_POWERSHELL_DELAY_MS", "KEVRA_FAKE_POWERSHELL_DELAY_MATCH"}) {
            qunsetenv(name);
        }
    }
    /// Commands whose arguments contain `match` exit with `code` ("crash" aborts).
    void failWhen(const QString& match, const QString& code = QStringLiteral("1")) {
        qputenv("KEVRA_FAKE_POWERSHELL_FAIL_MATCH", match.toUtf8());
        qputenv("KEVRA_FAKE_POWERSHELL_FAIL_CODE", code.toUtf8());
    }
    /// Commands whose arguments contain `match` take `ms` milliseconds.
    void delayWhen(const QString& match, int ms) {
        qputenv("KEVRA_FAKE_POWERSHELL_DELAY_MATCH", match.toUtf8());
        qputenv("KEVRA_FAKE_POWERSHELL_DELAY_MS", QByteArray::number(ms));
    }
    /// Replaces the search path by a directory without any PowerShell in it.
    void hide() { qputenv("PATH", QDir::toNativeSeparators(m_empty.path()).toLocal8Bit()); }

    [[nodiscard]] QString logPath() const { return m_dir.filePath(QStringLiteral("calls.jsonl")); }

    /// Every record, in the order written.
    [[nodiscard]] QList<Call> records() const {
        QList<Call> result;
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly)) return result;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            const Json record = Json::parse(line.toStdString());
            Call call{QString::fromStdString(record.at("event").get<std::string>()), {}};
            for (const auto& argument : record.at("args"))
                call.arguments << QString::fromStdString(argument.get<std::string>());
            result << call;
        }
        return result;
    }
    /// The arguments of every command that was started, in the order started.
    [[nodiscard]] QList<QStringList> startedCommands() const {
        QList<QStringList> result;
        for (const Call& call : records()) {
            if (call.event == QLatin1String("start")) result << call.arguments;
        }
        return result;
    }

    /// The arguments of every command that ended, in the order ended.
    [[nodiscard]] QList<QStringList> finishedCommands() const {
        QList<QStringList> result;
        for (const Call& call : records()) {
            if (call.event == QLatin1String("end")) result << call.arguments;
        }
        return result;
    }
    /// The process ids of the commands started, in the order started.
    [[nodiscard]] QList<qint64> startedProcessIds() const {
        QList<qint64> result;
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly)) return result;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            const Json record = Json::parse(line.toStdString());
            if (record.at("event").get<std::string>() == "start") result << record.value("pid", qint64(0));
        }
        return result;
    }
    /// Waits until `count` commands have started; false if they have not within `timeoutMs`.
    [[nodiscard]] bool waitForStarted(qsizetype count, int timeoutMs = 10000) const {
        QDeadlineTimer deadline(timeoutMs);
        while (startedCommands().size() < count && !deadline.hasExpired()) QTest::qWait(20);
        return startedCommands().size() >= count;
    }
    /// Waits until `count` commands have ended; false if they have not within `timeoutMs`.
    [[nodiscard]] bool waitForFinished(qsizetype count, int timeoutMs = 10000) const {
        QDeadlineTimer deadline(timeoutMs);
        while (finishedCommands().size() < count && !deadline.hasExpired()) QTest::qWait(20);
        return finishedCommands().size() >= count;
    }

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_empty;
    inline static QString m_originalPath;
};
