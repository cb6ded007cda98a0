// The controller's flows: start-up loading, the smaller sign-in handlers, connect and
// disconnect, the payment link, and the disconnect when the application ends.
#include "api_bloc.h"
#include "app_log.h"
#include "ffi_xray_service.h"
#include "link_opener.h"
#include "native_library.h"
#include "proxy_manager_service.h"
#include "support_directory.h"
#include "xray_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>
#include <QUrl>

namespace {

constexpr std::int64_t coreMaxMemory = 4096;

/// A connect that met the application's end: the exit path takes down whatever it started,
/// and no state is published for it.
class ConnectAbandoned : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "the connect was abandoned"; }
};

}  // namespace

QString ApiBloc::defaultCoreLibraryPath() {
    // Beside the executable, never relative to the working directory: a library planted
    // in whatever folder the client was started from must not be loaded.
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QString::fromUtf8(platform::coreLibraryFileName()));
}

QCoro::Task<> ApiBloc::_onInitializeApp(std::shared_ptr<const InitializeAppEvent>, Emitter emitter) {
    return _loadApp(std::move(emitter));
}

QCoro::Task<> ApiBloc::_onInitializeAppReload(std::shared_ptr<const ApiReloadedAuthEvent>, Emitter emitter) {
    return _loadApp(std::move(emitter));
}

QCoro::Task<> ApiBloc::_loadApp(Emitter emitter) {
    emitter(ApiStates::ApiLoading);
    try {
        logLine(lcController, QStringLiteral("Starting authentication"));
        const AuthToken token = co_await apiClient->authenticate();
        accessToken.set(token.accessToken());
        // The token itself never goes to the log.
        logLine(lcController, QStringLiteral("Authentication successful: "));

        logLine(lcController, QStringLiteral("Starting fetchUserProfile"));
        const UserProfile profile = co_await apiClient->fetchUserProfile(token.accessToken());
        user.set(profile);
        logLine(lcController, QStringLiteral("User profile fetched: ") + profile.status());

        logLine(lcController, QStringLiteral("Starting fetchLocationList"));
        const LocationList list = co_await apiClient->fetchLocationList(accessToken.get());
        locationList.set(list);
        if (list.locationList().isEmpty()) throw AppError(QStringLiteral("The location list is empty"));
        selectedLocation.set(list.locationList().constFirst());
        logLine(lcController, QStringLiteral("Location list fetched: ") + QString::fromStdString(list.toJson().dump()));

        auto library = platform::NativeLibrary::open(m_coreLibraryPath.toStdString());
        auto service =
            std::make_shared<XrayService>(std::make_shared<XrayFFIWrapper>(std::move(library)), m_proxyManager);
        xrayService.set(std::move(service));
        emitter(ApiStates::ApiLoaded);
    } catch (...) {
        // Handled here, so written here; the services below only raise.
        logLine(lcController, currentErrorMessage());
        emitter(ApiStates::ApiError);
    }
}

QCoro::Task<> ApiBloc::_onAuthenticate(std::shared_ptr<const AuthenticateEvent>, Emitter emitter) {
    emitter(ApiStates::ApiInitial);
    emitter(ApiStates::ApiLoading);
    try {
        const AuthToken token = co_await apiClient->authenticate();
        accessToken.set(token.accessToken());
        emitter(ApiStates::ApiLoaded);
    } catch (...) {
        logLine(lcController, currentErrorMessage());
        emitter(ApiStates::ApiError);
    }
}

QCoro::Task<> ApiBloc::_onFetchUserProfile(std::shared_ptr<const FetchUserProfileEvent>, Emitter emitter) {
    emitter(ApiStates::ApiLoading);
    try {
        // Fetched but not stored: start-up loading owns `user`.
        (void)co_await apiClient->fetchUserProfile(accessToken.get());
        emitter(ApiStates::ApiLoaded);
    } catch (...) {
        logLine(lcController, currentErrorMessage());
        emitter(ApiStates::ApiError);
    }
}

QCoro::Task<> ApiBloc::_onFetchLocationList(std::shared_ptr<const FetchLocationList>, Emitter emitter) {
    // Refreshing the list on its own is not offered; the event only reports that.
    emitter(ApiStates::ApiLoading);
    emitter(ApiStates::ApiError);
    co_return;
}

QCoro::Task<> ApiBloc::_onTogglePower(std::shared_ptr<const TogglePowerButtonEvent>, Emitter emitter) {
    // Once the application is ending, a press changes nothing: the exit path owns the tunnel.
    if (m_leaving) co_return;
    emitter(ApiStates::PowerButtonInitial);
    try {
        const QString directory = co_await applicationSupportDirectory();
        if (isConnected) {
            isConnected = false;
            m_connection.reset();
            // Raises after trying both the core and the proxy; a proxy that stayed on is an
            // error the user must see, not a quiet "Отключено".
            co_await xrayService.get()->stopXray();
            emitter(ApiStates::ApiLoaded);
        } else {
            isConnected = true;
            emitter(ApiStates::PowerButtonLoading);
            co_await _connect(directory);
            emitter(ApiStates::PowerButtonLoaded);
            emitter(ApiStates::ApiLoaded);
            // The switch moved while this connect was under way.
            if (isSocialOnly != m_configSocialOnly) _applyRoutingChange();
        }
    } catch (const ConnectAbandoned&) {
        logLine(lcController, QStringLiteral("Connect abandoned: the client is closing"));
    } catch (...) {
        logLine(lcController, currentErrorMessage());
        emitter(ApiStates::PowerButtonError);
    }
}

QCoro::Task<> ApiBloc::_applyRoutingChange() {
    const std::uint64_t change = ++m_routingChanges;
    const std::shared_ptr<XrayService> service = xrayService.get();
    emitState(ApiStates::PowerButtonInitial);
    emitState(ApiStates::PowerButtonLoading);
    std::exception_ptr failure;
    try {
        const QString directory = co_await applicationSupportDirectory();
        if (!m_connection) throw AppError(QStringLiteral("No connection to apply the routing mode to"));
        co_await createOrUpdateConfigFile(*m_connection);
        // A later change, a disconnect or leaving took over meanwhile and publishes its own
        // states. The stop and the run below do not wait, so nothing can come between them.
        if (change != m_routingChanges || m_leaving || !isConnected || m_connecting) co_return;
        service->restartXray(_runRequest(directory));
        emitState(ApiStates::PowerButtonLoaded);
        emitState(ApiStates::ApiLoaded);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_leaving || change != m_routingChanges || !isConnected || m_connecting) co_return;
    // Handled like a failed connect: nothing left half-on, the client disconnected.
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        logLine(lcController, currentErrorMessage());
    }
    isConnected = false;
    m_connection.reset();
    try {
        co_await service->stopXray();
    } catch (...) {
        logLine(lcController, currentErrorMessage());
    }
    emitState(ApiStates::PowerButtonError);
}

void ApiBloc::_abandonIfLeaving() const {
    if (m_leaving) throw ConnectAbandoned();
}

RunXrayRequest ApiBloc::_runRequest(const QString& directory) {
    RunXrayRequest request;
    request.datDir = (directory + QStringLiteral("/data")).toStdString();
    request.configPath = (directory + QStringLiteral("/config.json")).toStdString();
    request.maxMemory = coreMaxMemory;
    return request;
}

QCoro::Task<> ApiBloc::_connect(QString directory) {
    std::shared_ptr<XrayService> service;
    std::exception_ptr failure;
    m_connecting = true;
    const auto connectingEnds = qScopeGuard([this] { m_connecting = false; });
    try {
        _abandonIfLeaving();
        const QString token = accessToken.get();
        const QString country = selectedLocation.get().country();
        const ConfigLocation parameters = co_await apiClient->fetchLocationToConnect(token, country);
        setLogSecrets({parameters.uuid(), parameters.pbk(), parameters.server()});
        _abandonIfLeaving();
        logLine(lcController, QStringLiteral("Authentication successful: ConfigLocation"));
        co_await createOrUpdateConfigFile(parameters);
        _abandonIfLeaving();
        service = xrayService.get();
        co_await service->startXray(_runRequest(directory));
        // The proxy went on while leaving began: the exit path has already queued the
        // switch-off behind it and stopped the core.
        _abandonIfLeaving();
        m_connection = parameters;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Leaving began while this connect waited: the exit path takes down what it started.
    if (m_leaving) throw ConnectAbandoned();
    // A failed connect leaves nothing half-on and the client disconnected, so the home tab
    // never says "Подключено" without a tunnel and the next press connects again.
    isConnected = false;
    m_connection.reset();
    if (service && service->isActive()) {
        try {
            co_await service->stopXray();
        } catch (...) {
            logLine(lcController, currentErrorMessage());
        }
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> ApiBloc::_onFetchPaymentLink(std::shared_ptr<const FetchPaymentLinkEvent> event, Emitter emitter) {
    emitter(ApiStates::ApiLoadingPayment);
    // The payment page's address names the user's payment session: the log gets its host only.
    std::optional<QString> pageHost;
    try {
        const PaymentLink link = co_await apiClient->fetchPaymentLink(event->period, event->token);
        const std::shared_ptr<LinkOpener> opener = m_linkOpener;
        const QString url = link.url();
        pageHost = QUrl(url).host();
        // Unlike the settings links, a payment page that nobody opened is no success: the
        // user would wait for a browser that never comes.
        const bool canOpen = co_await opener->canOpen(url);
        const bool opened = canOpen && co_await opener->open(url);
        if (!opened) throw AppError(QStringLiteral("Не удалось открыть ") + url);
        emitter(ApiStates::ApiLoadedPayment);
        emitter(ApiStates::ApiLoaded);
    } catch (...) {
        if (!pageHost) {
            logLine(lcController, currentErrorMessage());
        } else if (pageHost->isEmpty()) {
            logLine(lcController, QStringLiteral("The payment page could not be opened"));
        } else {
            logLine(lcController, QStringLiteral("The payment page could not be opened (%1)").arg(*pageHost));
        }
        emitter(ApiStates::ApiErrorPayment);
    }
}

QCoro::Task<> ApiBloc::disconnectOnExit() {
    // Set before anything can wait, so that no connect step runs after this point.
    m_leaving = true;
    const bool connecting = isConnected;
    isConnected = false;
    if (xrayService.isSet() && xrayService.get()->isActive()) {
        const std::shared_ptr<XrayService> service = xrayService.get();
        logLine(lcController, QStringLiteral("Closing: taking the tunnel down"));
        try {
            co_await service->stopXray();
            logLine(lcController, QStringLiteral("Closing: the core is stopped and the system proxy is off"));
        } catch (...) {
            logLine(lcController, QStringLiteral("Closing: ") + currentErrorMessage());
        }
    } else if (connecting) {
        logLine(lcController,
                QStringLiteral("Closing: the connect in progress is abandoned before it started anything"));
    }
    // Proxy commands requested earlier (a disconnect, the switch-off at start) end first.
    co_await m_proxyManager->whenIdle();
}
