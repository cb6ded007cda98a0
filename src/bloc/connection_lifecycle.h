#pragma once

#include "bloc/api_state.h"
#include "bloc/connection_watch.h"
#include "bloc/field.h"
#include "service/api/model/api_model.h"
#include "service/xray/proxy_manager.h"
#include "service/xray/tunnel_error.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ApiClient;
class ProxyManager;
class XrayFFIWrapper;
class XrayService;

/// The life of the one connection: the only owner of whether the tunnel is up, going up,
/// going down, being rebuilt for new routing rules, or leaving with the application.
///
/// Every press, routing change, end of session and leave is a transition made at once, on
/// the interface thread, before anything waits. The work a transition starts (a connect, a
/// disconnect, a restart) runs as a coroutine that carries the number of the transition
/// that started it; after each of its waits it asks whether it is still the latest, and a
/// run that was overtaken stops there without touching anything: whoever overtook it owns
/// the tunnel from then on and publishes the outcome. So the state published last is the
/// truth, whatever order the handlers resume in.
///
/// It is handed everything it works with and answers to nobody: the outcome of a press goes
/// out through the emitter of the press, every other outcome through `published`.
class ConnectionLifecycle : public QObject {
    Q_OBJECT

public:
    enum class Phase {
        Disconnected,
        Connecting,
        Connected,
        Disconnecting,
        Restarting,  ///< rebuilt with new routing rules; the proxy stays on
        Leaving,     ///< the application ends: final
    };
    Q_ENUM(Phase)

    /// The points of a connect (and of a restart) after which it learns whether it is still
    /// wanted.
    enum class ConnectStep {
        ParametersReceived,
        ConfigurationWritten,
        CoreRunning,
        ProxySwitchedOn,
        ConfigurationRewritten,  ///< a restart for new routing rules, before the core is rebuilt
    };
    Q_ENUM(ConnectStep)

    using Emitter = std::function<void(ApiState)>;
    /// Awaited after each step of a connect; tests make something happen exactly there.
    using StepHook = std::function<QCoro::Task<>(ConnectStep)>;

    /// Where a connect goes: the user's access token and the location they picked.
    struct Destination {
        QString accessToken;
        Location location;
    };

    /// What the connection works with, handed over when it is made.
    struct Collaborators {
        /// Answers a connect's parameters; must outlive the connection.
        ApiClient* backend = nullptr;
        /// Switches the system proxy for every connect: the client's one manager, whose queue
        /// also holds the switch-off of a proxy an earlier run left on.
        std::shared_ptr<ProxyManager> proxyManager;
        /// Read when a connect starts; raises when the user has no token or no location yet.
        std::function<Destination()> destination;
        /// The routing mode the switch shows: true when only social networks go through the
        /// tunnel. Read whenever the core's configuration is written.
        std::function<bool()> socialOnly;
    };

    explicit ConnectionLifecycle(Collaborators collaborators, QObject* parent = nullptr);

    /// Start-up loading opened the core library: from now on the tunnel runs `core`.
    void setCore(std::shared_ptr<XrayFFIWrapper> core);
    /// The tunnel service, once start-up loading has handed over the core.
    [[nodiscard]] const Field<std::shared_ptr<XrayService>>& tunnel() const { return m_tunnel; }
    [[nodiscard]] const std::shared_ptr<ProxyManager>& proxyManager() const { return m_proxyManager; }

    [[nodiscard]] Phase phase() const { return m_phase; }
    /// What the power button shows: connected, or on its way there (a press now disconnects).
    [[nodiscard]] bool isConnected() const {
        return m_phase == Phase::Connecting || m_phase == Phase::Connected || m_phase == Phase::Restarting;
    }
    [[nodiscard]] bool isLeaving() const { return m_phase == Phase::Leaving; }

    /// The power button: connects when disconnected; disconnects when connected, and also
    /// while connecting or restarting (the connect is abandoned and whatever it started is
    /// taken down). Completes when the run it started has ended.
    QCoro::Task<> press(Emitter emitter);
    /// The routing mode changed: a running tunnel is rebuilt with it; a connect under way
    /// applies it once it is up; otherwise the next connect writes it.
    void routingChanged();
    /// The user's session ends: whatever is up is taken down and the disconnected state is
    /// published, or the button's error when something is still up once every proxy command
    /// has ended; the client stays usable if the session goes on after all.
    QCoro::Task<> endSession();
    /// The application ends: from here on nothing connects; whatever is up is taken down.
    /// Completes when every proxy command has finished.
    QCoro::Task<> leave();

    void setStepHook(StepHook hook) { m_stepHook = std::move(hook); }

    /// The address fetched through the local listener to check, while connected, that traffic
    /// flows; without one (the default) nothing is checked.
    void setConnectionCheckAddress(const QUrl& address);
    /// Whether traffic flows, while connected.
    [[nodiscard]] ConnectionWatch& watch() { return m_watch; }
    [[nodiscard]] const ConnectionWatch& watch() const { return m_watch; }
    /// The ports a connect makes sure are free before it runs the core: those the core's
    /// configuration listens on. Tests whose core stand-in listens on no port give none, so that
    /// they do not depend on what else runs on the machine.
    void setCoreListenerPorts(QList<int> ports) { m_coreListenerPorts = std::move(ports); }
    [[nodiscard]] const QList<int>& coreListenerPorts() const { return m_coreListenerPorts; }
    /// Why the last connect (or restart) failed; no cause while none has failed since the last press.
    [[nodiscard]] const ConnectFailure& lastFailure() const { return m_failure; }

    /// The user asks for a fresh core on the same location, the proxy left on: the core is
    /// stopped and run again, then checked. Only while connected.
    void reconnect();
    /// Someone else changed the system proxy while connected: it is pointed at the listener
    /// again, through the same switch as a connect. A failure is published as the button's
    /// error, with its cause. Only while connected.
    QCoro::Task<> restoreSystemProxy();

signals:
    void phaseChanged(ConnectionLifecycle::Phase phase);
    /// `isConnected()` changed.
    void connectedChanged(bool connected);
    /// A state that no press's emitter carries (a restart's, the end of a session's): whoever
    /// made the connection publishes it as its own.
    void published(ApiStates::Kind state);
    /// `lastFailure()` changed.
    void failureChanged();

private:
    /// A run that another transition overtook.
    class Overtaken : public std::exception {
    public:
        [[nodiscard]] const char* what() const noexcept override { return "overtaken"; }
    };

    /// Starts a transition: every run started before it is overtaken.
    std::uint64_t transition(Phase phase);
    void setPhase(Phase phase);
    [[nodiscard]] bool isCurrent(std::uint64_t run) const { return run == m_run; }
    void raiseIfOvertaken(std::uint64_t run) const;
    QCoro::Task<> afterStep(std::uint64_t run, ConnectStep step);

    QCoro::Task<> runConnect(std::uint64_t run, Emitter emitter);
    QCoro::Task<> runDisconnect(std::uint64_t run, Emitter emitter);
    /// A quiet restart (the user's reconnect, or one after a network change) publishes nothing
    /// but a failure; a restart for new routing rules shows the button's progress.
    QCoro::Task<> runRestart(std::uint64_t run, bool quiet = false);
    /// What the failure being handled means to the user; call only inside a catch block.
    /// `parametersReceived` tells a backend that did not answer from a tunnel that did not start.
    void recordFailure(bool parametersReceived);
    void setFailure(ConnectFailure failure);
    /// Takes down whatever the tunnel service has up; false when something stayed up.
    QCoro::Task<bool> takeDown(QString failurePrefix);
    /// Whether a tunnel service is there and has something up.
    [[nodiscard]] bool tunnelActive() const;
    /// Writes the core's configuration for `parameters` in the routing mode the switch shows now.
    void writeConfiguration(const QString& directory, const ConfigLocation& parameters);

    ApiClient* const m_backend;
    const std::shared_ptr<ProxyManager> m_proxyManager;
    const std::function<Destination()> m_destination;
    const std::function<bool()> m_socialOnly;
    Field<std::shared_ptr<XrayService>> m_tunnel{"xrayService"};
    Phase m_phase = Phase::Disconnected;
    /// The routing mode of the configuration last written.
    bool m_writtenSocialOnly = false;
    /// Numbers the transitions; the latest one owns the tunnel.
    std::uint64_t m_run = 0;
    /// The parameters of the tunnel that is up, to rewrite its configuration.
    std::optional<ConfigLocation> m_parameters;
    StepHook m_stepHook;
    ConnectFailure m_failure;
    QList<int> m_coreListenerPorts{kCoreListenerPorts};
    std::unique_ptr<ConnectionCheck> m_check;
    ConnectionWatch m_watch;
};
