#pragma once

#include "service/api/model/api_model.h"
#include "bloc/api_state.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ApiBloc;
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

    explicit ConnectionLifecycle(ApiBloc& controller);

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

signals:
    void phaseChanged(ConnectionLifecycle::Phase phase);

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
    QCoro::Task<> runRestart(std::uint64_t run);
    /// Takes down whatever the tunnel service has up; false when something stayed up.
    QCoro::Task<bool> takeDown(QString failurePrefix);
    /// Publishes through the controller, outside any handler's emitter.
    void publish(ApiState state);

    ApiBloc& m_controller;
    Phase m_phase = Phase::Disconnected;
    /// Numbers the transitions; the latest one owns the tunnel.
    std::uint64_t m_run = 0;
    /// The parameters of the tunnel that is up, to rewrite its configuration.
    std::optional<ConfigLocation> m_parameters;
    StepHook m_stepHook;
};
