#include "bloc/api_bloc.h"

#include "common/app_log.h"
#include "build_settings.h"
#include "common/link_opener.h"
#include "service/xray/proxy_manager.h"
#include "service/xray/xray_service.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJSEngine>
#include <QQmlEngine>

#include <utility>

namespace {

ApiBloc::Factory& factoryStore() {
    static ApiBloc::Factory factory;
    return factory;
}

ApiBloc*& instanceStore() {
    static ApiBloc* instance = nullptr;
    return instance;
}

}  // namespace

ApiBloc::ApiBloc(ApiClient* client, std::shared_ptr<ProxyManager> proxyManager, QObject* parent)
    : QObject(parent),
      Bloc(this, ApiStates::ApiInitial),
      apiClient(client),
      telegramChannelUrl(QString::fromUtf8(settings::telegramChannelUrl)),
      telegramSupportUrl(QString::fromUtf8(settings::telegramSupportUrl)),
      termsOfUseUrl(QString::fromUtf8(settings::termsOfUseUrl)),
      privacyPolicyUrl(QString::fromUtf8(settings::privacyPolicyUrl)),
      m_linkOpener(std::make_shared<DesktopLinkOpener>()),
      m_coreLibraryPath(defaultCoreLibraryPath()),
      m_proxyManager(proxyManager ? std::move(proxyManager) : makeClientProxyManager()),
      m_connection(new ConnectionLifecycle(*this)) {
    if (apiClient && !apiClient->parent()) apiClient->setParent(this);
    registerHandlers();
}

ApiBloc::~ApiBloc() {
    if (instanceStore() == this) instanceStore() = nullptr;
}

ApiBloc::Factory ApiBloc::setFactory(Factory factory) { return std::exchange(factoryStore(), std::move(factory)); }

ApiBloc* ApiBloc::instance() { return instanceStore(); }

void ApiBloc::resetInstance() {
    delete instanceStore();
    instanceStore() = nullptr;
}

ApiBloc* ApiBloc::create(QQmlEngine*, QJSEngine*) {
    if (!instanceStore()) {
        if (!factoryStore()) qFatal("ApiBloc looked up before a factory was installed");
        instanceStore() = factoryStore()();
    }
    // The provider owns the controller for the life of the application, not the engine.
    QJSEngine::setObjectOwnership(instanceStore(), QJSEngine::CppOwnership);
    return instanceStore();
}

void ApiBloc::setLinkOpener(std::shared_ptr<LinkOpener> opener) { m_linkOpener = std::move(opener); }

void ApiBloc::setCoreLibraryPath(QString path) { m_coreLibraryPath = std::move(path); }

void ApiBloc::onStateDelivered(ApiState state) {
    m_deliveredState = state;
    emit stateChanged(state);
    emit selectedLocationChanged();
}

QString ApiBloc::accessTokenForScreens() const { return accessToken.isSet() ? accessToken.get() : QString(); }

QVariantMap ApiBloc::userForScreens() const {
    if (!user.isSet()) return {};
    return {{QStringLiteral("userId"), user.get().userId()}, {QStringLiteral("status"), user.get().status()}};
}

QVariantList ApiBloc::locationListForScreens() const {
    QVariantList list;
    if (!locationList.isSet()) return list;
    for (const Location& location : locationList.get().locationList()) list.append(location.toVariantMap());
    return list;
}

QVariantMap ApiBloc::selectedLocationForScreens() const {
    return selectedLocation.isSet() ? selectedLocation.get().toVariantMap() : QVariantMap();
}

void ApiBloc::setSocialOnly(bool on) {
    if (isSocialOnly == on) return;
    isSocialOnly = on;
    emit isSocialOnlyChanged();
    m_connection->routingChanged();
}

QString ApiBloc::contactEmail() const { return QString::fromUtf8(settings::contactEmail); }

void ApiBloc::selectLocation(int index) {
    if (!locationList.isSet()) return;
    const auto& locations = locationList.get().locationList();
    if (index < 0 || index >= locations.size()) return;
    selectedLocation.set(locations.at(index));
    emit selectedLocationChanged();
}

void ApiBloc::registerHandlers() {
    const auto bind = [this]<typename E>(QCoro::Task<> (ApiBloc::*method)(std::shared_ptr<const E>, Emitter)) {
        return Handler<E>([this, method](std::shared_ptr<const E> event, Emitter emitter) {
            return (this->*method)(std::move(event), std::move(emitter));
        });
    };
    on<AuthenticateEvent>(bind(&ApiBloc::_onAuthenticate));
    on<FetchUserProfileEvent>(bind(&ApiBloc::_onFetchUserProfile));
    on<InitializeAppEvent>(bind(&ApiBloc::_onInitializeApp));
    on<FetchPaymentLinkEvent>(bind(&ApiBloc::_onFetchPaymentLink));
    on<FetchLocationList>(bind(&ApiBloc::_onFetchLocationList));
    on<TogglePowerButtonEvent>(bind(&ApiBloc::_onTogglePower));
    on<ApiReloadedEvent>(bind(&ApiBloc::_onApiReloaded));
    on<ApiReloadedAuthEvent>(bind(&ApiBloc::_onInitializeAppReload));
}

QCoro::Task<> ApiBloc::_onApiReloaded(std::shared_ptr<const ApiReloadedEvent>, Emitter emitter) {
    emitter(ApiStates::ApiLoadedPayment);
    emitter(ApiStates::ApiLoaded);
    co_return;
}

QCoro::Task<> ApiBloc::_openLink(QString link) {
    const std::shared_ptr<LinkOpener> opener = m_linkOpener;
    if (!co_await opener->canOpen(link)) throw AppError(QStringLiteral("Не удалось открыть ") + link);
    co_await opener->open(link);
}

QCoro::Task<> ApiBloc::openTelegramChannel() { return _openLink(telegramChannelUrl); }
QCoro::Task<> ApiBloc::openTelegramSupport() { return _openLink(telegramSupportUrl); }
QCoro::Task<> ApiBloc::openTermsOfUse() { return _openLink(termsOfUseUrl); }
QCoro::Task<> ApiBloc::openPrivacyPolicy() { return _openLink(privacyPolicyUrl); }

namespace {

// The screens start a link and do not wait for it; a failure goes to the diagnostic
// output only.
QCoro::Task<> reportLinkFailure(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        qCWarning(lcController).noquote() << currentErrorMessage();
    }
}

}  // namespace

void ApiBloc::launchTelegramChannel() { reportLinkFailure(openTelegramChannel()); }
void ApiBloc::launchTelegramSupport() { reportLinkFailure(openTelegramSupport()); }
void ApiBloc::launchTermsOfUse() { reportLinkFailure(openTermsOfUse()); }
void ApiBloc::launchPrivacyPolicy() { reportLinkFailure(openPrivacyPolicy()); }
