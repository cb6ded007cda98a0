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

namespace {

/// The core's local HTTP listener, which the system proxy is pointed at.
const QString proxyAddress = QStringLiteral("127.0.0.1:10823");
constexpr std::int64_t coreMaxMemory = 4096;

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
        logLine(QStringLiteral("Starting authentication"));
        const AuthToken token = co_await apiClient->authenticate();
        accessToken.set(token.accessToken());
        // The token itself never goes to the log.
        logLine(QStringLiteral("Authentication successful: "));

        logLine(QStringLiteral("Starting fetchUserProfile"));
        const UserProfile profile = co_await apiClient->fetchUserProfile(token.accessToken());
        user.set(profile);
        logLine(QStringLiteral("User profile fetched: ") + profile.status());

        logLine(QStringLiteral("Starting fetchLocationList"));
        const LocationList list = co_await apiClient->fetchLocationList(accessToken.get());
        locationList.set(list);
        if (list.locationList().isEmpty()) throw AppError(QStringLiteral("The location list is empty"));
        selectedLocation.set(list.locationList().constFirst());
        logLine(QStringLiteral("Location list fetched: ") + QString::fromStdString(list.toJson().dump()));

        auto library = platform::NativeLibrary::open(m_coreLibraryPath.toStdString());
        auto service = std::make_shared<XrayService>(std::make_shared<XrayFFIWrapper>(std::move(library)),
                                                     std::make_shared<ProxyManager>(proxyAddress));
        xrayService.set(std::move(service));
        emitter(ApiStates::ApiLoaded);
    } catch (...) {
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
    emitter(ApiStates::PowerButtonInitial);
    try {
        const QString directory = co_await applicationSupportDirectory();
        if (isConnected) {
            isConnected = false;
            const std::shared_ptr<XrayService> service = xrayService.get();
            try {
                service->stopXray();
            } catch (...) {
                // The user asked to disconnect: a proxy left on would keep their traffic
                // on a tunnel they turned off, whatever happened to the core.
                service->proxyManager->disableProxy();
                throw;
            }
        } else {
            isConnected = true;
            emitter(ApiStates::PowerButtonLoading);
            std::shared_ptr<XrayService> service;
            bool runAttempted = false;
            try {
                const QString token = accessToken.get();
                const QString country = selectedLocation.get().country();
                const ConfigLocation parameters = co_await apiClient->fetchLocationToConnect(token, country);
                logLine(QStringLiteral("Authentication successful: ConfigLocation"));
                co_await createOrUpdateConfigFile(parameters);
                RunXrayRequest request;
                request.datDir = (directory + QStringLiteral("/data")).toStdString();
                request.configPath = (directory + QStringLiteral("/config.json")).toStdString();
                request.maxMemory = coreMaxMemory;
                service = xrayService.get();
                runAttempted = true;
                service->startXray(request);
                emitter(ApiStates::PowerButtonLoaded);
            } catch (...) {
                // A failed connect leaves the client disconnected, so the home tab never
                // says "Подключено" without a tunnel and the next press connects again.
                isConnected = false;
                if (runAttempted) _stopCoreQuietly(service);
                throw;
            }
        }
        emitter(ApiStates::ApiLoaded);
    } catch (...) {
        logLine(currentErrorMessage());
        emitter(ApiStates::PowerButtonError);
    }
}

void ApiBloc::_stopCoreQuietly(const std::shared_ptr<XrayService>& service) {
    try {
        logLine(QStringLiteral("Xray stopped: ") + QString::fromStdString(service->ffiWrapper->stopXray()));
    } catch (...) {
        logLine(QStringLiteral("Failed to stop Xray: ") + currentErrorMessage());
    }
}

QCoro::Task<> ApiBloc::_onFetchPaymentLink(std::shared_ptr<const FetchPaymentLinkEvent> event, Emitter emitter) {
    emitter(ApiStates::ApiLoadingPayment);
    try {
        const PaymentLink link = co_await apiClient->fetchPaymentLink(event->period, event->token);
        const std::shared_ptr<LinkOpener> opener = m_linkOpener;
        const QString url = link.url();
        // Unlike the settings links, a payment page that nobody opened is no success: the
        // user would wait for a browser that never comes.
        if (!co_await opener->canOpen(url) || !co_await opener->open(url)) {
            throw AppError(QStringLiteral("Не удалось открыть ") + url);
        }
        emitter(ApiStates::ApiLoadedPayment);
        emitter(ApiStates::ApiLoaded);
    } catch (...) {
        emitter(ApiStates::ApiErrorPayment);
    }
}

QCoro::Task<> ApiBloc::disconnectOnExit() {
    if (!isConnected || !xrayService.isSet()) co_return;
    isConnected = false;
    const std::shared_ptr<XrayService> service = xrayService.get();
    try {
        service->stopXray();
    } catch (...) {
        logLine(currentErrorMessage());
        service->proxyManager->disableProxy();
    }
    co_await service->proxyManager->whenIdle();
}
