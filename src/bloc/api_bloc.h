#pragma once

#include "bloc/api_event.h"
#include "bloc/api_state.h"
#include "bloc/bloc.h"
#include "bloc/connection_lifecycle.h"
#include "bloc/field.h"
#include "service/api/api_client.h"
#include "service/api/model/api_model.h"

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class LinkOpener;
class ProxyManager;

/// The one app controller. Screens send it events; its handlers talk to the backend, keep
/// what they obtained in the controller's fields and publish states that every screen
/// observes. The tunnel is the connection's (ConnectionLifecycle), which the power button
/// and the routing switch drive and which publishes through the controller's states.
///
/// Exposed to QML as a lazily created singleton (app/controller_types.h): the first look-up
/// calls the factory installed with `setFactory` (start-up's builds the backend client for the base URL
/// it read; tests install their own).
class ApiBloc : public QObject, public Bloc<ApiEvent, ApiState> {
    Q_OBJECT

    // What the screens read. The access token is not among them: the controller adds it to
    // the requests that need it. Each property notifies when its own value changes, at once;
    // the state on every delivery.
    Q_PROPERTY(ApiStates::Kind state READ deliveredState NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap user READ userForScreens NOTIFY userChanged)
    Q_PROPERTY(QVariantList locationList READ locationListForScreens NOTIFY locationListChanged)
    // Written through selectLocation().
    Q_PROPERTY(QVariantMap selectedLocation READ selectedLocationForScreens NOTIFY selectedLocationChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(bool isSocialOnly READ isSocialOnly WRITE setSocialOnly NOTIFY isSocialOnlyChanged)
    Q_PROPERTY(QString contactEmail READ contactEmail CONSTANT)
    // Whether traffic flows while connected (ConnectionLine), and the last check's round trip.
    Q_PROPERTY(int connectionLine READ connectionLine NOTIFY connectionLineChanged)
    Q_PROPERTY(int connectionRoundTripMs READ connectionRoundTripMs NOTIFY connectionLineChanged)
    // Why the last connect failed: "cause" is "backend", "port", "core", "proxy" or empty; for a
    // port also "port", "program" (empty when the system does not tell) and "otherUsersClient".
    Q_PROPERTY(QVariantMap connectFailure READ connectFailure NOTIFY connectFailureChanged)

public:
    using Factory = std::function<ApiBloc*()>;

    /// Takes ownership of `apiClient`. `proxyManager` is handed to the connection, which
    /// switches the system proxy with it for every connect; start-up passes the client's one
    /// manager, whose queue also holds the switch-off of a proxy left on by an earlier run.
    /// Without one, the client's own is made.
    explicit ApiBloc(ApiClient* apiClient, std::shared_ptr<ProxyManager> proxyManager = {},
                     QObject* parent = nullptr);
    ~ApiBloc() override;

    /// Installs the function that builds the one controller on its first look-up, and
    /// returns the one it replaced.
    static Factory setFactory(Factory factory);
    /// The controller, if the first look-up has happened.
    [[nodiscard]] static ApiBloc* instance();
    /// Drops the instance (and the factory's result) so that a test can start afresh.
    static void resetInstance();
    /// The controller, made by the installed factory on the first call.
    [[nodiscard]] static ApiBloc* obtain();

    // What the handlers obtained. Unset fields raise an error naming the field when read.
    [[nodiscard]] ApiClient* apiClient() const { return m_apiClient; }
    /// Never handed to the screens.
    [[nodiscard]] const Field<QString>& accessToken() const { return m_accessToken; }
    [[nodiscard]] const Field<UserProfile>& user() const { return m_user; }
    [[nodiscard]] const Field<LocationList>& locationList() const { return m_locationList; }
    /// The location of the next connect.
    [[nodiscard]] const Field<Location>& selectedLocation() const { return m_selectedLocation; }

    const QString telegramChannelUrl;
    const QString telegramSupportUrl;
    const QString termsOfUseUrl;
    const QString privacyPolicyUrl;

    /// Replaces the link-opening service (tests stand in for the browser).
    void setLinkOpener(std::shared_ptr<LinkOpener> opener);
    /// Where start-up loading opens the core library; by default the executable's own
    /// directory, never the working directory.
    void setCoreLibraryPath(QString path);
    [[nodiscard]] const QString& coreLibraryPath() const { return m_coreLibraryPath; }
    /// The core library's file beside the executable ("libcore.dll" on Windows).
    [[nodiscard]] static QString defaultCoreLibraryPath();

    // The properties' getters and setters.
    [[nodiscard]] ApiState deliveredState() const { return m_deliveredState; }
    [[nodiscard]] QVariantMap userForScreens() const;
    [[nodiscard]] QVariantList locationListForScreens() const;
    [[nodiscard]] QVariantMap selectedLocationForScreens() const;
    /// Connected, or on the way there: what the power button shows. Virtual so that screen
    /// tests can script it (and then send `isConnectedChanged` themselves).
    [[nodiscard]] virtual bool isConnected() const { return m_connection->isConnected(); }
    /// Only social networks go through the tunnel. A change applies to the running tunnel at
    /// once (see ConnectionLifecycle::routingChanged).
    [[nodiscard]] bool isSocialOnly() const { return m_socialOnly; }
    void setSocialOnly(bool on);
    [[nodiscard]] QString contactEmail() const;
    /// The connection's life, which every press, routing change and leave goes through.
    [[nodiscard]] ConnectionLifecycle& connection() const { return *m_connection; }
    /// The address fetched through the local listener to check that traffic flows (start-up
    /// passes the executable's own); none, and nothing is checked.
    void setConnectionCheckAddress(const QUrl& address) { m_connection->setConnectionCheckAddress(address); }
    /// Virtual, like isConnected, so that screen tests can script them.
    [[nodiscard]] virtual int connectionLine() const { return m_connection->watch().line(); }
    [[nodiscard]] virtual int connectionRoundTripMs() const { return m_connection->watch().roundTripMs(); }
    [[nodiscard]] virtual QVariantMap connectFailure() const;

    // For tests: what a handler would have stored, set directly (and notified like it).
    void setAccessTokenForTesting(QString token) { m_accessToken.set(std::move(token)); }
    void setUserForTesting(UserProfile user) { storeUser(std::move(user)); }
    void setLocationListForTesting(LocationList list) { storeLocationList(std::move(list)); }

    // Event senders for the screens, one per event a screen sends. Virtual so that screen
    // tests can record what a screen sent.
    Q_INVOKABLE virtual void initializeApp() { add<InitializeAppEvent>(); }
    Q_INVOKABLE virtual void reloadAuth() { add<ApiReloadedAuthEvent>(); }
    Q_INVOKABLE virtual void togglePowerButton() { add<TogglePowerButtonEvent>(); }
    /// The premium tab's "Продолжить": the event carries the user's access token, which the
    /// controller adds (empty before sign-in).
    Q_INVOKABLE void fetchPaymentLink(const QString& tariff, const QString& period, const QString& email);
    Q_INVOKABLE virtual void reload() { add<ApiReloadedEvent>(); }
    /// The home tab's "Переподключить": a fresh core on the same location, then a check.
    Q_INVOKABLE virtual void reconnect() { m_connection->reconnect(); }
    /// The home tab's "Вернуть": the system proxy that someone else changed points at the
    /// tunnel again.
    Q_INVOKABLE virtual void restoreSystemProxy();

    /// The location picker's direct write: the `index`-th entry of the list becomes the
    /// location of the next connect. No state is published; `selectedLocationChanged` only
    /// when another location is picked.
    Q_INVOKABLE void selectLocation(int index);

    // Outside links. Each fails with "Не удалось открыть " + link when the link has no
    // handler. The QML wrappers below start them without waiting; a failure is only
    // printed.
    QCoro::Task<> openTelegramChannel();
    QCoro::Task<> openTelegramSupport();
    QCoro::Task<> openTermsOfUse();
    QCoro::Task<> openPrivacyPolicy();
    Q_INVOKABLE void launchTelegramChannel();
    Q_INVOKABLE void launchTelegramSupport();
    Q_INVOKABLE void launchTermsOfUse();
    Q_INVOKABLE void launchPrivacyPolicy();

    /// When the application ends: from here on no connect step starts the core or switches
    /// the proxy on (a connect in flight is abandoned at its next step); whatever is up is
    /// taken down. Completes when every proxy command has finished.
    QCoro::Task<> disconnectOnExit() { return m_connection->leave(); }
    /// When the user's session ends: whatever is up is taken down and the disconnected state
    /// published, as a press would; unlike leaving, the client stays usable, since the user
    /// may cancel the log-off.
    QCoro::Task<> disconnectForSessionEnd() { return m_connection->endSession(); }
    [[nodiscard]] bool isLeaving() const { return m_connection->isLeaving(); }

signals:
    /// Every delivery of a state, also the same state twice.
    void stateChanged(ApiStates::Kind state);
    void userChanged();
    void locationListChanged();
    void selectedLocationChanged();
    void isConnectedChanged();
    void isSocialOnlyChanged();
    void connectionLineChanged();
    void connectFailureChanged();

protected:
    void onStateDelivered(ApiState state) override;
    /// Queues the payment link's event as `fetchPaymentLink` filled it in. Virtual so that
    /// screen tests can record it.
    virtual void sendPaymentLinkEvent(std::shared_ptr<const FetchPaymentLinkEvent> event) {
        add(std::move(event));
    }

private:
    /// Registers one handler per event type, in the controller's fixed order.
    void registerHandlers();
    /// Store a field the screens read, and notify when what the screens read of it changed.
    void storeUser(UserProfile user);
    void storeLocationList(LocationList list);
    void storeSelectedLocation(Location location);

    // Start-up and reload (api_bloc_startup.cpp).
    QCoro::Task<> _onInitializeApp(std::shared_ptr<const InitializeAppEvent> event, Emitter emitter);
    QCoro::Task<> _onInitializeAppReload(std::shared_ptr<const ApiReloadedAuthEvent> event, Emitter emitter);
    /// The start-up loading shared by the first run and its retry.
    QCoro::Task<> _loadApp(Emitter emitter);
    QCoro::Task<> _onAuthenticate(std::shared_ptr<const AuthenticateEvent> event, Emitter emitter);
    QCoro::Task<> _onFetchUserProfile(std::shared_ptr<const FetchUserProfileEvent> event, Emitter emitter);
    QCoro::Task<> _onFetchLocationList(std::shared_ptr<const FetchLocationList> event, Emitter emitter);
    QCoro::Task<> _onApiReloaded(std::shared_ptr<const ApiReloadedEvent> event, Emitter emitter);

    // The connection (api_bloc_connection.cpp).
    QCoro::Task<> _onTogglePower(std::shared_ptr<const TogglePowerButtonEvent> event, Emitter emitter);

    // Payment and links (api_bloc_payment.cpp).
    QCoro::Task<> _onFetchPaymentLink(std::shared_ptr<const FetchPaymentLinkEvent> event, Emitter emitter);
    QCoro::Task<> _openLink(QString link);

    ApiClient* m_apiClient;
    Field<QString> m_accessToken{"accessToken"};
    Field<UserProfile> m_user{"user"};
    Field<LocationList> m_locationList{"locationList"};
    Field<Location> m_selectedLocation{"selectedLocation"};
    bool m_socialOnly = false;

    ApiState m_deliveredState = ApiStates::ApiInitial;
    std::shared_ptr<LinkOpener> m_linkOpener;
    QString m_coreLibraryPath;
    /// Declared last, so that it goes first: its reads of the fields above end before they do.
    std::unique_ptr<ConnectionLifecycle> m_connection;
};
