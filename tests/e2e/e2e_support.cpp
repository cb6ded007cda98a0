/*
 * Runs and observes the outside programs an end-to-end test needs: a virtual X server, the
 * development backend and copies of the client. Both process classes gather output in a log
 * through Qt's signals, so the log grows only while the event loop runs or a wait call reads the
 * pipe. The backend must be started before it can be asked anything, since starting it sets the
 * port its requests go to. Records and configurations written by other programs are read
 * leniently, and whatever is missing or malformed comes back empty rather than as an error.
 */
#include "e2e_support.h"

#include "build_settings.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <memory>

namespace e2e {

// Runs in the forked child just before it executes the program. The setting survives the exec, so
// the kernel kills the program even when the test had no chance to clean up.
void dieWithParent() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

QString lastLines(const QByteArray& log, int count) {
    const QStringList lines = QString::fromUtf8(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // With 20 lines and a count of 8 the result starts at index 12; with 3 lines the difference is
    // -5 and the start is held at 0, giving the whole log.
    return lines.mid(std::max<qsizetype>(0, lines.size() - count)).join(QLatin1Char('\n'));
}

std::optional<QPoint> stableDisc(const X11Session& x11, QColor color, int diameter) {
    const auto first = findDisc(x11.grabScreen(), color, diameter);
    if (!first) return std::nullopt;
    // Waits with the event loop running, so output of the children is still collected meanwhile.
    // The centres must then match to the pixel: a disc still sliding gives nullopt, and callers
    // poll until it rests.
    QTest::qWait(100);
    const auto second = findDisc(x11.grabScreen(), color, diameter);
    if (!second || *second != *first) return std::nullopt;
    return second;
}

bool click(const QString& display, QPoint point) {
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    xdotool.setProcessEnvironment(environment);
    // The move and the click go in one command, so the press lands at the point just moved to. If
    // xdotool cannot be started, waitForFinished returns false and so does this function.
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                   QStringLiteral("click"), QStringLiteral("1")});
    return xdotool.waitForFinished(5'000) && xdotool.exitStatus() == QProcess::NormalExit &&
           xdotool.exitCode() == 0;
}

void startXvfb(QProcess& xvfb, X11Session& x11, QString& display, QSize size) {
    xvfb.setChildProcessModifier(dieWithParent);
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QVERIFY2(xvfb.waitForStarted(10'000), "Xvfb did not start");
    // Waits for a complete line, not just for some bytes, so that a number is not read
    // half-written. "99" and its newline become ":99".
    QVERIFY2(waitUntil([&] { return xvfb.canReadLine(); }, 15'000), "Xvfb did not report its display");
    display = QLatin1Char(':') + QString::fromLatin1(xvfb.readLine().trimmed());
    QVERIFY2(x11.open(display), qPrintable(QStringLiteral("cannot connect to Xvfb at ") + display));
}

bool portIsFree(quint16 port) {
    QTcpServer probe;
    // Answers by binding the port itself; the probe releases it on return, leaving it for the
    // program to be started.
    return probe.listen(QHostAddress::LocalHost, port);
}

quint16 closedLocalPort() {
    QTcpServer probe;
    // Port 0 lets the system choose. The number is read while the probe still listens, because a
    // closed server reports 0.
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

QList<QJsonObject> jsonLines(const QString& path) {
    QList<QJsonObject> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return records;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        // Blank lines, and a last record still being written, do not parse and give an empty
        // object, so the file can be read while another process appends to it.
        if (!record.isEmpty()) records.append(record);
    }
    return records;
}

QList<PowershellCall> powershellCalls(const QString& path) {
    QList<PowershellCall> calls;
    for (const QJsonObject& record : jsonLines(path)) {
        PowershellCall call;
        call.event = record.value(QStringLiteral("event")).toString();
        for (const auto& arg : record.value(QStringLiteral("args")).toArray()) call.args << arg.toString();
        call.pid = record.value(QStringLiteral("pid")).toInteger();
        call.commandLine = record.value(QStringLiteral("commandLine")).toString();
        // A record without this field counts as having a console window, unlike the struct's
        // default, so a test that expects no window cannot pass on missing data.
        call.consoleWindow = record.value(QStringLiteral("consoleWindow")).toBool(true);
        calls.append(call);
    }
    return calls;
}

CoreConfig coreConfig(const QByteArray& json) {
    const QJsonObject config = QJsonDocument::fromJson(json).object();
    const QJsonObject outbound = config.value(QStringLiteral("outbounds")).toArray().first().toObject();
    // Looking up a missing key or index in these const values gives an undefined value, which
    // turns into an empty object, so no level needs its own check.
    return {config.value(QStringLiteral("inbounds")).toArray().first().toObject(),
            outbound[QStringLiteral("settings")][QStringLiteral("vnext")][0].toObject(),
            outbound[QStringLiteral("streamSettings")][QStringLiteral("realitySettings")].toObject()};
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(content);
}

ClientProcess::ClientProcess() {
    m_process.setChildProcessModifier(dieWithParent);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                     [this] { m_log.append(m_process.readAllStandardOutput()); });
}

void ClientProcess::start(const QString& program, const QStringList& arguments,
                          const QProcessEnvironment& environment, const QString& workingDirectory) {
    // The previous process must have ended: QProcess refuses to start while it is running, but the
    // log would already be gone.
    m_log.clear();
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(workingDirectory);
    m_process.start(program, arguments);
}

void ClientProcess::kill() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.kill();
    // Waiting lets QProcess notice the end, so that hasEnded() is true afterwards and the same
    // object can be started again.
    m_process.waitForFinished(5'000);
}

void ClientProcess::stop() {
    // The qualifier is needed: plain stop would find this member, which takes no argument.
    e2e::stop(m_process);
}

const QByteArray& ClientProcess::log() {
    // Picks up output whose signal has not been handled yet. Reading consumes the bytes, so the
    // signal handler does not append them twice.
    if (m_process.bytesAvailable() > 0) m_log.append(m_process.readAll());
    return m_log;
}

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5'000)) {
        process.kill();
        process.waitForFinished(5'000);
    }
}

DevBackend::DevBackend() {
    // Requests to the loopback backend go straight there, whatever proxy the application or system
    // has set.
    m_network.setProxy(QNetworkProxy::NoProxy);
    m_process.setChildProcessModifier(dieWithParent);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                     [this] { m_log.append(m_process.readAllStandardOutput()); });
}

void DevBackend::start(const QString& program, quint16 port, const QStringList& arguments) {
    m_port = port;
    m_process.start(program, QStringList{QStringLiteral("--port"), QString::number(port)} + arguments);
    // The wait also ends when the backend exits early, so a failed start is reported at once with
    // its log; the next check tells the two outcomes apart.
    QVERIFY2(
        waitUntil([&] { return m_log.contains("listening on") || m_process.state() == QProcess::NotRunning; },
                  10'000),
        m_log.constData());
    QVERIFY2(m_process.state() == QProcess::Running, m_log.constData());
}

void DevBackend::fetchFirstConnection() {
    const QByteArray machineId = "e2e-reference";
    const QByteArray deviceName = "e2e";
    // Hashes the same values that the body below sends as user_id, platform and deviceName,
    // followed by the salt. Change them in both places.
    const QByteArray hash =
        QCryptographicHash::hash(machineId + "windows" + deviceName + settings::signInSalt,
                                 QCryptographicHash::Md5)
            .toHex();
    const QString token =
        post(
            QStringLiteral("/auth/users/tokens"),
            R"({"user_id":"e2e-reference","platform":"windows","deviceOS":"test","deviceName":"e2e","build_app":"1.0.0"})",
            hash)
            .value(QStringLiteral("access_token"))
            .toString();
    QVERIFY(!token.isEmpty());
    const QJsonArray locations = post(QStringLiteral("/location/list?token=") + token)
                                     .value(QStringLiteral("location_list"))
                                     .toArray();
    QVERIFY(!locations.isEmpty());
    m_firstLocation = locations.first().toObject();
    // Both values go into one arg() call, so a percent sign in the token is not taken for a
    // placeholder.
    m_firstConnection = post(QStringLiteral("/config/connect?token=%1&location=%2")
                                 .arg(token, m_firstLocation.value(QStringLiteral("country")).toString()))
                            .value(QStringLiteral("config"))
                            .toObject();
    QVERIFY(!m_firstConnection.isEmpty());
    // The listening line and the three requests above.
    QVERIFY(waitUntil([&] { return lines().size() >= 4; }, 5'000));
}

QJsonObject DevBackend::post(const QString& pathAndQuery, const QByteArray& body, const QByteArray& hash) {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port) + pathAndQuery));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!hash.isEmpty()) request.setRawHeader("hash", hash);
    std::unique_ptr<QNetworkReply> reply(m_network.post(request, body));
    // Created before the event loop runs again, so the signal cannot be missed. HTTP error
    // statuses count as reply errors too and give the empty object.
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!finished.wait(10'000) || reply->error() != QNetworkReply::NoError) return {};
    return QJsonDocument::fromJson(reply->readAll()).object();
}

QStringList DevBackend::lines() const {
    return QString::fromUtf8(m_log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

namespace {

// The trailing space ends the path, so a longer path with the same beginning does not match.
const QString kCheckRequest = QStringLiteral("GET /generate_204 ");

}  // namespace

QStringList DevBackend::requests() const {
    QStringList requests;
    for (const QString& line : lines()) {
        // A line without " (" is kept whole. Together with checks(), this puts each log line in
        // exactly one of the two lists.
        if (!line.startsWith(kCheckRequest)) requests << line.section(QStringLiteral(" ("), 0, 0);
    }
    return requests;
}

QStringList DevBackend::checks() const {
    QStringList checks;
    for (const QString& line : lines()) {
        if (line.startsWith(kCheckRequest)) checks << line.section(QStringLiteral(" ("), 0, 0);
    }
    return checks;
}

}  // namespace e2e
