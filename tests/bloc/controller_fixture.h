#pragma once

// What the controller's tests share: a backend's answers, the device the sign-in reports, and
// the fixture of the tests that drive the real controller end to end (ControllerFixture).
#include "bloc/api_bloc.h"
#include "bloc/api_state.h"
#include "fake_core_library.h"
#include "fake_http_server.h"
#include "fake_powershell.h"
#include "fixture.h"
#include "log_capture.h"
#include "recording_link_opener.h"
#include "samples.h"
#include "scoped_hook.h"
#include "service/device_uuid/device_info.h"
#include "service/xray/proxy_manager.h"
#include "task_runner.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QList>
#include <QMetaEnum>
#include <QObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace controller_fixture {

/// The signed-in user's profile (fixtures/profile.json).
[[nodiscard]] inline QByteArray profileJson() {
    return testing_support::fixture("profile.json");
}
/// The answer of a connect (fixtures/connect.json).
[[nodiscard]] inline QByteArray connectJson() {
    return testing_support::fixture("connect.json");
}

inline FakeHttpServer::Reply json(QByteArray body, int status = 200) {
    return FakeHttpServer::Reply::with(status, "application/json", std::move(body));
}

/// Every operation answered at once: the token "tok-1", `profileJson()`, the given location
/// list, `connectJson()` and a payment link.
inline void routeEverything(FakeHttpServer& backend, const QByteArray& locationList) {
    backend.setRoute("POST", QStringLiteral("/auth/users/tokens"), json("{\"access_token\":\"tok-1\"}"));
    backend.setRoute("POST", QStringLiteral("/auth/users/me"), json(profileJson()));
    backend.setRoute("POST", QStringLiteral("/location/list"), json(locationList));
    backend.setRoute("POST", QStringLiteral("/config/connect"), json(connectJson()));
    backend.setRoute("POST", QStringLiteral("/payment/"), json("{\"url\":\"https://pay.example/p?id=1\"}"));
}

/// The machine the sign-in describes.
inline platform::DeviceInformation testDevice() {
    return testing_support::device("{ABC-DEF}", "Test Box", "22H2");
}

/// The states a spy on `stateChanged` saw, in order.
inline QList<ApiState> statesOf(const QSignalSpy& spy) {
    QList<ApiState> list;
    for (const auto& arguments : spy) list.append(arguments.at(0).value<ApiState>());
    return list;
}

/// The names of `states` ("ApiLoading", ...), in order.
inline QStringList namesOf(const QList<ApiState>& states) {
    QStringList names;
    const QMetaEnum kinds = QMetaEnum::fromType<ApiStates::Kind>();
    for (ApiState state : states) names.append(QString::fromLatin1(kinds.valueToKey(state)));
    return names;
}

}  // namespace controller_fixture

/// The real controller against a fake backend on 127.0.0.1 (every operation answered, see
/// `routeEverything`), the fake core library loaded through the real bridge, the fake
/// `powershell` first on PATH, a recording browser and a fixed device, in a data folder of the
/// test's own. A test class derives from it and adds its test functions; each test function
/// gets a fresh controller, backend and PowerShell record, with an empty support directory.
/// The test target needs the fake core and the fake PowerShell (kevra_add_controller_test).
class ControllerFixture : public QObject {
    Q_OBJECT

public:
    struct Options {
        /// The application's name: the support directory's last part.
        QString applicationName;
        /// What the backend answers for the location list.
        QByteArray locationList;
        /// The backend client's limits.
        ApiClientOptions client{};
    };

protected:
    explicit ControllerFixture(Options options) : m_options(std::move(options)) {}

    /// Sends an event and collects the published states until the last one is among `last`
    /// (or `timeoutMs` has passed).
    QList<ApiState> publishUntil(const std::function<void()>& send, const QList<ApiState>& last,
                                 int timeoutMs = 10000) {
        QSignalSpy spy(m_bloc.get(), &ApiBloc::stateChanged);
        send();
        QDeadlineTimer deadline(timeoutMs);
        const auto arrived = [&] {
            return !spy.isEmpty() && last.contains(controller_fixture::statesOf(spy).constLast());
        };
        while (!deadline.hasExpired() && !arrived()) spy.wait(50);
        // A handler publishes its last state last; anything published right behind it belongs
        // to the flow too.
        QCoreApplication::processEvents();
        return controller_fixture::statesOf(spy);
    }
    QList<ApiState> publishUntil(const std::function<void()>& send, ApiState last, int timeoutMs = 10000) {
        return publishUntil(send, QList<ApiState>{last}, timeoutMs);
    }

    [[nodiscard]] QString supportDirectory() const {
        return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    }

    QTemporaryDir m_home;
    /// The client's log lines of the current test function.
    QStringList m_log;
    std::unique_ptr<FakePowershell> m_powershell;
    std::unique_ptr<FakeHttpServer> m_backend;
    std::unique_ptr<ApiBloc> m_bloc;
    std::shared_ptr<testing_support::RecordingLinkOpener> m_opener;
    testing_support::FakeCoreLibrary m_core;

protected slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("Kevra"));
        QCoreApplication::setApplicationName(m_options.applicationName);
        m_device.emplace(&DeviceInfo::setSourceForTesting, controller_fixture::testDevice);
        m_logCapture.emplace([this](const QString& line) { m_log.append(line); });
    }

    void cleanupTestCase() {
        m_logCapture.reset();
        m_device.reset();
    }

    void init() {
        m_core.reset();
        m_log.clear();
        m_powershell = std::make_unique<FakePowershell>();
        QDir(supportDirectory()).removeRecursively();
        m_backend = std::make_unique<FakeHttpServer>();
        QVERIFY(m_backend->start());
        controller_fixture::routeEverything(*m_backend, m_options.locationList);
        m_bloc = std::make_unique<ApiBloc>(new ApiClient(m_backend->baseUrl(), m_options.client));
        m_bloc->setCoreLibraryPath(QString::fromStdString(testing_support::fakeCorePath()));
        // The fake core listens on no port, so there is none to find free (the core's real ones
        // may be another test's just now); tst_connection_watch gives the real ones back.
        m_bloc->connection().setCoreListenerPorts({});
        m_opener = std::make_shared<testing_support::RecordingLinkOpener>();
        m_bloc->setLinkOpener(m_opener);
    }

    void cleanup() {
        // Let the proxy commands of this test end before the next one reads the fake's record.
        QVERIFY(testing_support::runTask(m_bloc->connection().proxyManager()->whenIdle(), 15000).value);
        m_bloc.reset();
        m_backend.reset();
        m_powershell.reset();
    }

private:
    const Options m_options;
    std::optional<testing_support::ScopedHook> m_device;
    std::optional<LogCapture> m_logCapture;
};
