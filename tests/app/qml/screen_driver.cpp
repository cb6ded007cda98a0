/*
 * Stands between QML and a scripted TestApiBloc. startController() must run first: it installs the
 * controller, and the setters, publish() and sentEvents() then reach it through bloc(), which ends
 * the process if there is none. States travel out through publish() and come back as stateChanged,
 * which is counted for QML to wait on. Opened links, the device id source and the collected
 * warnings are kept outside the controller: in a shared link opener, behind a static setter and in
 * a process-wide log.
 */
#include "screen_driver.h"

#include "app/pages/settings/device_id_copier.h"
#include "common/app_error.h"
#include "common/app_log.h"
#include "recording_link_opener.h"
#include "samples.h"
#include "test_api_bloc.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>

#include <utility>

using testing_support::location;
using testing_support::RecordingLinkOpener;

namespace {

// Shared by every thread that logs, since Qt calls a message handler on the thread that printed
// the message. The mutex guards both `warnings` and `next`.
struct WarningLog {
    QMutex mutex;
    QStringList warnings;
    QtMessageHandler next = nullptr;
};

WarningLog& warningLog() {
    static WarningLog log;
    return log;
}

// Runs for every message once installed. `next` is copied under the lock but called after it is
// released: a handler that logs something itself would come back in here and block for good on the
// non-recursive mutex.
void collectWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    WarningLog& log = warningLog();
    QtMessageHandler next = nullptr;
    {
        QMutexLocker lock(&log.mutex);
        // The client's own failure lines are warnings too, written on purpose where a test
        // makes something fail; only Qt's and QML's own warnings are unexpected.
        const bool warning = type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
        if (warning && !isClientLogCategory(context.category)) log.warnings.append(message);
        next = log.next;
    }
    if (next) next(type, context, message);
}

}  // namespace

// One opener serves every controller this driver starts, so openedLinks() keeps reading the same
// record after a restart.
ScreenDriver::ScreenDriver(QObject* parent)
    : QObject(parent),
      m_linkOpener(std::make_shared<RecordingLinkOpener>(RecordingLinkOpener::Accepts::AnyLink)) {}

// The source is set through a static function and would otherwise outlive this driver, leaving its
// scripted id to whoever copies next.
ScreenDriver::~ScreenDriver() {
    DeviceIdCopier::setSourceForTesting({});
}

// The order matters: the old instance goes first, then the factory is set, and only then does
// obtain() build a controller, which is what makes the cast to TestApiBloc valid. reset() comes
// last because it already works through bloc().
void ScreenDriver::startController() {
    ApiBloc::resetInstance();
    ApiBloc::setFactory([] { return new TestApiBloc(); });
    // Built now, not at the first QML look-up, so that the driver can script it at once.
    auto* created = static_cast<TestApiBloc*>(ApiBloc::obtain());
    created->setLinkOpener(m_linkOpener);
    connect(created, &ApiBloc::stateChanged, this, [this] {
        ++m_deliveredCount;
        emit deliveredCountChanged();
    });
    connect(created, &TestApiBloc::eventSent, this, &ScreenDriver::sentEventsChanged);
    reset();
}

TestApiBloc* ScreenDriver::bloc() const {
    auto* current = static_cast<TestApiBloc*>(ApiBloc::instance());
    if (!current) qFatal("The screen driver was used before startController()");
    return current;
}

// QML passes the enum as a plain int, and the cast does not check its range.
void ScreenDriver::publish(int state) {
    bloc()->publish(static_cast<ApiState>(state));
}

void ScreenDriver::setUser(const QString& userId, const QString& status) {
    bloc()->setUserForTesting(
        UserProfile(userId, status, std::nullopt, std::nullopt, Config(), false, QDateTime()));
}

// A key missing from an entry gives an empty string, or 0 for the ping. An empty list is set as it
// is, with no selection made, as there is no index 0 to select.
void ScreenDriver::setLocations(const QVariantList& locations) {
    QList<Location> list;
    for (const QVariant& entry : locations) {
        const QVariantMap map = entry.toMap();
        list.append(Location(
            map.value(QStringLiteral("name")).toString(), map.value(QStringLiteral("country")).toString(),
            map.value(QStringLiteral("flag")).toString(), map.value(QStringLiteral("ping")).toLongLong()));
    }
    bloc()->setLocationListForTesting(LocationList(list));
    if (!list.isEmpty()) bloc()->selectLocation(0);
}

void ScreenDriver::setConnected(bool connected) {
    bloc()->setConnected(connected);
}

void ScreenDriver::setConnectionLine(int line, int roundTripMs) {
    bloc()->setConnectionLine(line, roundTripMs);
}

void ScreenDriver::setConnectFailure(const QVariantMap& failure) {
    bloc()->setConnectFailure(failure);
}

void ScreenDriver::setAccessToken(const QString& token) {
    bloc()->setAccessTokenForTesting(token);
}

// Goes through the same setters as the tests. The sent events are cleared after them, so nothing
// recorded during the set-up remains. The delivered count is left running.
void ScreenDriver::reset() {
    setUser(QStringLiteral("3f2a9c4e-user"), QStringLiteral("premium"));
    setAccessToken(QStringLiteral("token-1"));
    setLocations(
        {location(QStringLiteral("Германия"), QStringLiteral("Germany"), QStringLiteral("de"), 42),
         location(QStringLiteral("Нидерланды"), QStringLiteral("Netherlands"), QStringLiteral("nl"), 77)});
    setConnected(false);
    setConnectionLine(0, 0);
    setConnectFailure({});
    bloc()->setSocialOnly(false);
    clearSentEvents();
    m_linkOpener->opened.clear();
    DeviceIdCopier::setSourceForTesting({});
}

void ScreenDriver::clearSentEvents() {
    bloc()->clearSentEvents();
    emit sentEventsChanged();
}

namespace {

// Takes the id by value: the coroutine keeps its own copy, while a reference could dangle once the
// task outlives the lambda that started it.
QCoro::Task<QString> fixedRead(QString deviceId) {
    co_return deviceId;
}

// The co_return is never reached, but it makes this a coroutine. The error is therefore stored in
// the task and thrown where the task is awaited, not at the call.
QCoro::Task<QString> failingRead(QString message) {
    throw AppError(message);
    co_return QString();
}

}  // namespace

void ScreenDriver::setDeviceId(const QString& deviceId) {
    DeviceIdCopier::setSourceForTesting([deviceId] { return fixedRead(deviceId); });
}

void ScreenDriver::failDeviceId(const QString& message) {
    DeviceIdCopier::setSourceForTesting([message] { return failingRead(message); });
}

QString ScreenDriver::clipboardText() const {
    return QGuiApplication::clipboard()->text();
}

void ScreenDriver::setClipboardText(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}

// The lock is held across the installation, so a message from another thread waits until `next` is
// set. On a second call the previous handler is collectWarning itself; storing it as `next` would
// make it call itself endlessly.
void ScreenDriver::watchWarnings() {
    WarningLog& log = warningLog();
    QMutexLocker lock(&log.mutex);
    const QtMessageHandler previous = qInstallMessageHandler(collectWarning);
    if (previous != collectWarning) log.next = previous;
}

// Takes and empties the list under one lock, so a warning printed meanwhile lands in this call or
// the next, never in both.
QStringList ScreenDriver::takeWarnings() {
    WarningLog& log = warningLog();
    QMutexLocker lock(&log.mutex);
    return std::exchange(log.warnings, {});
}

QStringList ScreenDriver::sentEvents() const {
    return bloc()->sentEvents();
}

QString ScreenDriver::accessibleName(QObject* item) const {
    QAccessibleInterface* accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// Gives -1 for a null item or one without an accessible interface, which differs from NoRole,
// which is 0.
int ScreenDriver::accessibleRole(QObject* item) const {
    QAccessibleInterface* accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return accessible ? static_cast<int>(accessible->role()) : -1;
}

// False covers both an unchecked item and one that has no accessible interface.
bool ScreenDriver::accessibleChecked(QObject* item) const {
    QAccessibleInterface* accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return accessible && accessible->state().checked;
}

QStringList ScreenDriver::openedLinks() const {
    return m_linkOpener->opened;
}

QString ScreenDriver::telegramChannelUrl() const {
    return bloc()->telegramChannelUrl;
}
QString ScreenDriver::telegramSupportUrl() const {
    return bloc()->telegramSupportUrl;
}
QString ScreenDriver::termsOfUseUrl() const {
    return bloc()->termsOfUseUrl;
}
QString ScreenDriver::privacyPolicyUrl() const {
    return bloc()->privacyPolicyUrl;
}
QString ScreenDriver::contactEmail() const {
    return bloc()->contactEmail();
}
