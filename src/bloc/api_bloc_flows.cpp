// The controller's flows: start-up loading, the smaller sign-in handlers, the power button
// (whose connects and disconnects the connection's life runs) and the payment link.
#include "bloc/api_bloc.h"
#include "common/app_log.h"
#include "platform/ffi_xray_service.h"
#include "common/link_opener.h"
#include "platform/native_library.h"
#include "service/xray/proxy_manager.h"
#include "common/support_directory.h"
#include "service/xray/xray_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>

namespace {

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
        qCInfo(lcController).noquote() << QStringLiteral("Starting authentication");
        const AuthToken token = co_await apiClient->authenticate();
        accessToken.set(token.accessToken());
        // The token itself never goes to the log.
        qCInfo(lcController).noquote() << QStringLiteral("Authentication successful");

        qCInfo(lcController).noquote() << QStringLiteral("Starting fetchUserProfile");
        const UserProfile profile = co_await apiClient->fetchUserProfile(token.accessToken());
        user.set(profile);
        qCInfo(lcController).noquote() << QStringLiteral("User profile fetched: ") + profile.status();

        qCInfo(lcController).noquote() << QStringLiteral("Starting fetchLocationList");
        const LocationList list = co_await apiClient->fetchLocationList(accessToken.get());
        locationList.set(list);
        if (list.locationList().isEmpty()) throw AppError(QStringLiteral("The location list is empty"));
        selectedLocation.set(list.locationList().constFirst());
        qCInfo(lcController).noquote()
            << QStringLiteral("Location list fetched: ") + QString::fromStdString(list.toJson().dump());

        auto library = platform::NativeLibrary::open(m_coreLibraryPath.toStdString());
        auto service =
            std::make_shared<XrayService>(std::make_shared<XrayFFIWrapper>(std::move(library)), m_proxyManager);
        xrayService.set(std::move(service));
        emitter(ApiStates::ApiLoaded);
    } catch (...) {
        // Handled here, so written here; the services below only raise.
        qCWarning(lcController).noquote() << currentErrorMessage();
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
        qCWarning(lcController).noquote() << currentErrorMessage();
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
        qCWarning(lcController).noquote() << currentErrorMessage();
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
    // The connection's life decides what a press means now; every outcome is published there.
    return m_connection->press(std::move(emitter));
}

RunXrayRequest ApiBloc::_runRequest(const QString& directory) {
    RunXrayRequest request;
    request.datDir = (directory + QStringLiteral("/data")).toStdString();
    request.configPath = (directory + QStringLiteral("/config.json")).toStdString();
    request.maxMemory = coreMaxMemory;
    return request;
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
            qCWarning(lcController).noquote() << currentErrorMessage();
        } else if (pageHost->isEmpty()) {
            qCWarning(lcController).noquote() << QStringLiteral("The payment page could not be opened");
        } else {
            qCWarning(lcController).noquote()
                << QStringLiteral("The payment page could not be opened (%1)").arg(*pageHost);
        }
        emitter(ApiStates::ApiErrorPayment);
    }
}
