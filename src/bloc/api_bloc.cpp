// The controller itself: its construction, the one instance, and the properties
// the screens read. The flows are in api_bloc_startup.cpp, api_bloc_connection.cpp and
// api_bloc_payment.cpp.
#include "bloc/api_bloc.h"

#include "bloc/link_opener.h"
#include "build_settings.h"
#include "service/xray/proxy_manager.h"

#include <utility>

namespace {

// Built on the first call, so a factory can be installed at any point in start-up, whatever the
// order of static initialisation. It starts empty, which obtain() checks for.
ApiBloc::Factory& factoryStore() {
    static ApiBloc::Factory factory;
    return factory;
}

// Hands out the pointer by reference, so that obtain(), resetInstance() and the destructor can
// assign through it. The pointer owns nothing: at exit the object is not deleted through it.
ApiBloc*& instanceStore() {
    static ApiBloc* instance = nullptr;
    return instance;
}

/// Stores `value` in `field` and calls `notify` when what the screens read of it, `view`,
/// is no longer what it was.
template <typename T, typename View, typename Notify>
void storeAndNotify(Field<T>& field, T value, View view, Notify notify) {
    // The view is a copy made before the field changes, so the two can be compared afterwards. The
    // field takes the new value in either case; only the signal depends on the comparison.
    const auto before = view();
    field.set(std::move(value));
    if (view() != before) notify();
}

}  // namespace

ApiBloc::ApiBloc(ApiClient* client, std::shared_ptr<ProxyManager> proxyManager, QObject* parent)
    : QObject(parent),
      Bloc(this, ApiStates::ApiInitial),
      telegramChannelUrl(QString::fromUtf8(settings::telegramChannelUrl)),
      telegramSupportUrl(QString::fromUtf8(settings::telegramSupportUrl)),
      termsOfUseUrl(QString::fromUtf8(settings::termsOfUseUrl)),
      privacyPolicyUrl(QString::fromUtf8(settings::privacyPolicyUrl)),
      m_apiClient(client),
      m_linkOpener(std::make_shared<DesktopLinkOpener>()),
      m_coreLibraryPath(defaultCoreLibraryPath()) {
    // A client without a parent is adopted and deleted with this object; one that has a parent
    // stays with it.
    if (m_apiClient && !m_apiClient->parent()) m_apiClient->setParent(this);
    ConnectionLifecycle::Collaborators collaborators;
    collaborators.backend = m_apiClient;
    collaborators.proxyManager = proxyManager ? std::move(proxyManager) : makeClientProxyManager();
    // Read in this order, so that a connect before sign-in names the token as what is missing.
    collaborators.destination = [this] {
        // Braced initialisers are evaluated from left to right, which keeps the token ahead of the
        // location. Both are read when the lambda is called, so a connect uses the values of that
        // moment.
        return ConnectionLifecycle::Destination{m_accessToken.get(), m_selectedLocation.get()};
    };
    collaborators.socialOnly = [this] { return m_socialOnly; };
    m_connection = std::make_unique<ConnectionLifecycle>(std::move(collaborators));
    connect(m_connection.get(), &ConnectionLifecycle::published, this,
            [this](ApiState state) { emitState(state); });
    connect(m_connection.get(), &ConnectionLifecycle::connectedChanged, this, &ApiBloc::isConnectedChanged);
    connect(&m_connection->watch(), &ConnectionWatch::lineChanged, this, &ApiBloc::connectionLineChanged);
    connect(m_connection.get(), &ConnectionLifecycle::failureChanged, this, &ApiBloc::connectFailureChanged);
    registerHandlers();
}

ApiBloc::~ApiBloc() {
    // An ApiBloc built directly, not through obtain(), must not clear the pointer to the shared
    // one when it goes.
    if (instanceStore() == this) instanceStore() = nullptr;
}

// Returns the factory that was there before, so a caller can put it back later. An instance that
// already exists is kept; the new factory counts from the next time obtain() finds none.
ApiBloc::Factory ApiBloc::setFactory(Factory factory) {
    return std::exchange(factoryStore(), std::move(factory));
}

ApiBloc* ApiBloc::instance() {
    return instanceStore();
}

// The destructor already clears the pointer when the instance goes. With no instance, deleting
// null does nothing.
void ApiBloc::resetInstance() {
    delete instanceStore();
    instanceStore() = nullptr;
}

// Creates the instance on first use. The pointer is set only once the factory has returned, so a
// factory that itself calls obtain() would run the factory again.
ApiBloc* ApiBloc::obtain() {
    if (!instanceStore()) {
        if (!factoryStore()) qFatal("ApiBloc looked up before a factory was installed");
        instanceStore() = factoryStore()();
    }
    return instanceStore();
}

void ApiBloc::registerHandlers() {
    // E is deduced from the method's event parameter, so each line below names its event type only
    // for on<>. The inner lambda is no coroutine itself: it passes the event by value into the
    // member coroutine, whose frame then keeps it alive across suspensions.
    const auto bind =
        [this]<typename E>(QCoro::Task<> (ApiBloc::*method)(std::shared_ptr<const E>, Emitter)) {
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

void ApiBloc::setLinkOpener(std::shared_ptr<LinkOpener> opener) {
    m_linkOpener = std::move(opener);
}

void ApiBloc::setCoreLibraryPath(QString path) {
    m_coreLibraryPath = std::move(path);
}

void ApiBloc::onStateDelivered(ApiState state) {
    // Stored before the signal, so that a slot reading the delivered state already sees the new
    // one.
    m_deliveredState = state;
    emit stateChanged(state);
}

// Only the id and status count as a change here: a profile that differs in anything else is stored
// without userChanged.
void ApiBloc::storeUser(UserProfile user) {
    storeAndNotify(
        m_user, std::move(user), [this] { return userForScreens(); }, [this] { emit userChanged(); });
}

void ApiBloc::storeLocationList(LocationList list) {
    storeAndNotify(
        m_locationList, std::move(list), [this] { return locationListForScreens(); },
        [this] { emit locationListChanged(); });
}

void ApiBloc::storeSelectedLocation(Location location) {
    storeAndNotify(
        m_selectedLocation, std::move(location), [this] { return selectedLocationForScreens(); },
        [this] { emit selectedLocationChanged(); });
}

QVariantMap ApiBloc::userForScreens() const {
    if (!m_user.isSet()) return {};
    const UserProfile& user = m_user.get();
    return {{QStringLiteral("userId"), user.userId()}, {QStringLiteral("status"), user.status()}};
}

QVariantList ApiBloc::locationListForScreens() const {
    QVariantList list;
    if (!m_locationList.isSet()) return list;
    for (const Location& location : m_locationList.get().locationList()) list.append(location.toVariantMap());
    return list;
}

QVariantMap ApiBloc::selectedLocationForScreens() const {
    return m_selectedLocation.isSet() ? m_selectedLocation.get().toVariantMap() : QVariantMap();
}

// The index refers to the list as stored now: with three locations, 0 to 2 are accepted, while -1
// and 3 leave the selection alone. Choosing the current location again stores it but sends no
// signal.
void ApiBloc::selectLocation(int index) {
    if (!m_locationList.isSet()) return;
    const auto& locations = m_locationList.get().locationList();
    if (index < 0 || index >= locations.size()) return;
    storeSelectedLocation(locations.at(index));
}

QString ApiBloc::contactEmail() const {
    return QString::fromUtf8(settings::contactEmail);
}

QVariantMap ApiBloc::connectFailure() const {
    const ConnectFailure& failure = m_connection->lastFailure();
    QString cause;
    // There is no default branch, so compilers can warn when a new cause is not handled. None
    // leaves the text empty, and the map holds the same four keys whatever the cause.
    switch (failure.cause) {
        case ConnectFailure::Cause::None:
            break;
        case ConnectFailure::Cause::Backend:
            cause = QStringLiteral("backend");
            break;
        case ConnectFailure::Cause::PortTaken:
            cause = QStringLiteral("port");
            break;
        case ConnectFailure::Cause::CoreRefused:
            cause = QStringLiteral("core");
            break;
        case ConnectFailure::Cause::ProxyNotSwitchedOn:
            cause = QStringLiteral("proxy");
            break;
    }
    return {{QStringLiteral("cause"), cause},
            {QStringLiteral("port"), failure.port},
            {QStringLiteral("program"), failure.program},
            {QStringLiteral("otherUsersClient"), failure.otherUsersClient}};
}

void ApiBloc::restoreSystemProxy() {
    m_connection->restoreSystemProxy();
}
