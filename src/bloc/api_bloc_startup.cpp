// Start-up and reload: the loading that signs in and fetches the profile and the location
// list, its retry, the sign-in handlers no screen sends, and the error dialogs' way back.
#include "bloc/api_bloc.h"

#include "common/app_log.h"
#include "platform/ffi_xray_service.h"
#include "platform/native_library.h"

#include <QCoreApplication>
#include <QDir>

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
        const AuthToken token = co_await m_apiClient->authenticate();
        m_accessToken.set(token.accessToken());
        // The token itself never goes to the log; log-reading scripts match this text as it
        // stands, the trailing space included.
        qCInfo(lcController).noquote() << QStringLiteral("Authentication successful: ");

        qCInfo(lcController).noquote() << QStringLiteral("Starting fetchUserProfile");
        const UserProfile profile = co_await m_apiClient->fetchUserProfile(token.accessToken());
        storeUser(profile);
        qCInfo(lcController).noquote() << QStringLiteral("User profile fetched: ") + profile.status();

        qCInfo(lcController).noquote() << QStringLiteral("Starting fetchLocationList");
        const LocationList list = co_await m_apiClient->fetchLocationList(m_accessToken.get());
        storeLocationList(list);
        if (list.locationList().isEmpty()) throw AppError(QStringLiteral("The location list is empty"));
        storeSelectedLocation(list.locationList().constFirst());
        qCInfo(lcController).noquote()
            << QStringLiteral("Location list fetched: ") + QString::fromStdString(list.toJson().dump());

        auto library = platform::NativeLibrary::open(m_coreLibraryPath.toStdString());
        m_connection->setCore(std::make_shared<XrayFFIWrapper>(std::move(library)));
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
        const AuthToken token = co_await m_apiClient->authenticate();
        m_accessToken.set(token.accessToken());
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
        (void)co_await m_apiClient->fetchUserProfile(m_accessToken.get());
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

QCoro::Task<> ApiBloc::_onApiReloaded(std::shared_ptr<const ApiReloadedEvent>, Emitter emitter) {
    emitter(ApiStates::ApiLoadedPayment);
    emitter(ApiStates::ApiLoaded);
    co_return;
}
