#include "bloc/connection_lifecycle.h"

#include "common/app_error.h"
#include "common/app_log.h"
#include "common/support_directory.h"
#include "platform/system_proxy.h"
#include "service/api/api_client.h"
#include "service/xray/core_config.h"
#include "service/xray/proxy_manager.h"
#include "service/xray/xray_service.h"

ConnectionLifecycle::ConnectionLifecycle(Collaborators collaborators, QObject* parent)
    : QObject(parent),
      m_backend(collaborators.backend),
      m_proxyManager(std::move(collaborators.proxyManager)),
      m_destination(std::move(collaborators.destination)),
      m_socialOnly(std::move(collaborators.socialOnly)) {
    m_watch.setRestartCore([this] {
        if (m_phase == Phase::Connected) runRestart(transition(Phase::Restarting), true);
    });
    m_watch.setProxyPointsElsewhere([] {
        return platform::systemProxyState(kLocalProxyAddress.toStdString()) ==
               platform::SystemProxyState::Elsewhere;
    });
}

void ConnectionLifecycle::setConnectionCheckAddress(const QUrl& address) {
    if (!address.isValid() || address.isEmpty()) {
        m_check.reset();
        m_watch.setCheck({});
        return;
    }
    m_check = std::make_unique<ConnectionCheck>(address, QLatin1String(kLocalProxyHost),
                                                static_cast<quint16>(kLocalProxyPort));
    m_watch.setCheck([check = m_check.get()] { return check->run(); });
}

void ConnectionLifecycle::setFailure(ConnectFailure failure) {
    if (m_failure == failure) return;
    m_failure = std::move(failure);
    emit failureChanged();
}

void ConnectionLifecycle::recordFailure(bool parametersReceived) {
    try {
        throw;
    } catch (const TunnelError& error) {
        setFailure(error.failure());
    } catch (...) {
        // Before the parameters, only the backend was asked; after them, whatever failed (the
        // file, the library) kept the tunnel from starting.
        ConnectFailure failure;
        failure.cause =
            parametersReceived ? ConnectFailure::Cause::CoreRefused : ConnectFailure::Cause::Backend;
        setFailure(failure);
    }
}

void ConnectionLifecycle::setCore(std::shared_ptr<XrayFFIWrapper> core) {
    m_tunnel.set(std::make_shared<XrayService>(std::move(core), m_proxyManager));
}

bool ConnectionLifecycle::tunnelActive() const {
    return m_tunnel.isSet() && m_tunnel.get()->isActive();
}

std::uint64_t ConnectionLifecycle::transition(Phase phase) {
    ++m_run;
    setPhase(phase);
    return m_run;
}

void ConnectionLifecycle::setPhase(Phase phase) {
    if (m_phase == phase) return;
    const bool wasConnected = isConnected();
    m_phase = phase;
    // Whether traffic flows is asked only of a tunnel that is up; a restart keeps the line.
    if (phase == Phase::Connected) {
        m_watch.start();
    } else if (phase == Phase::Restarting) {
        m_watch.suspend();
    } else {
        m_watch.stop();
    }
    emit phaseChanged(phase);
    if (isConnected() != wasConnected) emit connectedChanged(isConnected());
}

void ConnectionLifecycle::raiseIfOvertaken(std::uint64_t run) const {
    if (!isCurrent(run)) throw Overtaken();
}

QCoro::Task<> ConnectionLifecycle::afterStep(std::uint64_t run, ConnectStep step) {
    if (m_stepHook) co_await m_stepHook(step);
    raiseIfOvertaken(run);
}

void ConnectionLifecycle::writeConfiguration(const QString& directory, const ConfigLocation& parameters) {
    const bool socialOnly = m_socialOnly();
    writeCoreConfigFile(directory, parameters, socialOnly);
    m_writtenSocialOnly = socialOnly;
}

QCoro::Task<> ConnectionLifecycle::press(Emitter emitter) {
    // Once the application is ending, a press changes nothing: leaving owns the tunnel.
    if (m_phase == Phase::Leaving) co_return;
    emitter(ApiStates::PowerButtonInitial);
    switch (m_phase) {
        case Phase::Disconnected: {
            // Looked up before the transition, so a client without one stays as it was.
            try {
                (void)supportDirectoryPath();
            } catch (const AppError& error) {
                qCWarning(lcController).noquote() << error.message();
                emitter(ApiStates::PowerButtonError);
                co_return;
            }
            setFailure({});
            const std::uint64_t run = transition(Phase::Connecting);
            emitter(ApiStates::PowerButtonLoading);
            co_await runConnect(run, std::move(emitter));
            co_return;
        }
        case Phase::Connecting:
        case Phase::Connected:
        case Phase::Restarting: {
            // A switch-on still queued or running would put the proxy back on behind the
            // switch-off; it is called off first.
            if (m_phase == Phase::Connecting) m_proxyManager->cancelPendingSwitchOn();
            const std::uint64_t run = transition(Phase::Disconnecting);
            co_await runDisconnect(run, std::move(emitter));
            co_return;
        }
        case Phase::Disconnecting:
            // The tunnel is already going down; its end publishes the outcome.
            qCWarning(lcController).noquote()
                << QStringLiteral("The power button was pressed while disconnecting; nothing changes");
            co_return;
        case Phase::Leaving:
            co_return;
    }
}

QCoro::Task<> ConnectionLifecycle::runConnect(std::uint64_t run, Emitter emitter) {
    std::exception_ptr failure;
    bool parametersReceived = false;
    try {
        const Destination destination = m_destination();
        const std::shared_ptr<XrayService> service = m_tunnel.get();
        const QString directory = supportDirectoryPath();

        const ConfigLocation parameters = co_await m_backend->fetchLocationToConnect(
            destination.accessToken, destination.location.country());
        // An overtaken connect registers nothing: its values would take the place of those
        // of the tunnel that a later connect has put up, and unmask them.
        raiseIfOvertaken(run);
        parametersReceived = true;
        // From here on no line of the log may quote this connection's parameters, whoever
        // writes it (the core's own failure text among them). A tunnel still up (its
        // switch-off failed) keeps its own values masked as well.
        const QStringList secrets{parameters.uuid(), parameters.pbk(), parameters.server()};
        if (service->isActive()) {
            addLogSecrets(secrets);
        } else {
            setLogSecrets(secrets);
        }
        co_await afterStep(run, ConnectStep::ParametersReceived);
        // The record's type name, none of its fields: log-reading scripts match this line.
        qCInfo(lcController).noquote() << QStringLiteral("Authentication successful: ConfigLocation");

        writeConfiguration(directory, parameters);
        co_await afterStep(run, ConnectStep::ConfigurationWritten);

        // A port held by another program is told as such, and the core is not called.
        XrayService::checkLocalPorts(m_coreListenerPorts);
        service->runCore(coreRunRequest(directory));
        co_await afterStep(run, ConnectStep::CoreRunning);

        co_await service->switchProxyOn();
        co_await afterStep(run, ConnectStep::ProxySwitchedOn);

        m_parameters = parameters;
        setPhase(Phase::Connected);
        emitter(ApiStates::PowerButtonLoaded);
        emitter(ApiStates::ApiLoaded);
        // The switch moved while this connect was under way.
        if (m_socialOnly() != m_writtenSocialOnly) routingChanged();
        co_return;
    } catch (const Overtaken&) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isCurrent(run)) {
        // A disconnect, the end of the session or leaving took over: it takes down whatever
        // this connect started and publishes the outcome.
        qCWarning(lcController).noquote()
            << (m_phase == Phase::Leaving ? QStringLiteral("Connect abandoned: the client is closing")
                                          : QStringLiteral("Connect abandoned: a disconnect was asked for"));
        co_return;
    }
    // A failed connect leaves nothing half-on and the client disconnected, so the home tab
    // never says "Подключено" without a tunnel and the next press connects again.
    setPhase(Phase::Disconnecting);
    co_await takeDown(QString());
    if (!isCurrent(run)) co_return;
    setPhase(Phase::Disconnected);
    // Written once the tunnel is down, so the reason is the last line of the attempt.
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        qCWarning(lcController).noquote() << currentErrorMessage();
        recordFailure(parametersReceived);
    }
    emitter(ApiStates::PowerButtonError);
}

QCoro::Task<> ConnectionLifecycle::runDisconnect(std::uint64_t run, Emitter emitter) {
    m_parameters.reset();
    std::optional<QString> failure;
    if (tunnelActive()) {
        const std::shared_ptr<XrayService> service = m_tunnel.get();
        try {
            // Raises after trying both the core and the proxy; a proxy that stayed on is an
            // error the user must see, not a quiet "Отключено".
            co_await service->stopXray();
        } catch (...) {
            failure = currentErrorMessage();
        }
    }
    // Written whoever publishes the outcome: the failure is this take-down's.
    if (failure) qCWarning(lcController).noquote() << *failure;
    // Leaving or the end of the session took over meanwhile: it ends the tunnel's life and
    // says how it ended from what is left up.
    if (!isCurrent(run)) co_return;
    setPhase(Phase::Disconnected);
    emitter(failure ? ApiStates::PowerButtonError : ApiStates::ApiLoaded);
}

void ConnectionLifecycle::routingChanged() {
    // Disconnected, the next connect writes the mode; a connect under way applies it when it
    // is up; going down or leaving, there is nothing to apply it to.
    if (m_phase != Phase::Connected && m_phase != Phase::Restarting) return;
    // A restart still under way is overtaken: only the latest mode is applied.
    runRestart(transition(Phase::Restarting));
}

void ConnectionLifecycle::reconnect() {
    if (m_phase != Phase::Connected) return;
    qCInfo(lcController).noquote() << QStringLiteral(
        "Reconnecting: the core is restarted on the same location");
    runRestart(transition(Phase::Restarting), true);
}

QCoro::Task<> ConnectionLifecycle::restoreSystemProxy() {
    if (m_phase != Phase::Connected || !tunnelActive()) co_return;
    const std::uint64_t run = m_run;
    const std::shared_ptr<XrayService> service = m_tunnel.get();
    qCInfo(lcSystemProxy).noquote() << QStringLiteral(
        "Pointing the system proxy at the local listener again");
    try {
        co_await service->switchProxyOn();
    } catch (...) {
        // A disconnect took over meanwhile: it owns the proxy now.
        if (!isCurrent(run)) co_return;
        qCWarning(lcController).noquote() << currentErrorMessage();
        recordFailure(true);
        emit published(ApiStates::PowerButtonError);
        co_return;
    }
    if (isCurrent(run)) m_watch.proxySettingChanged();
}

QCoro::Task<> ConnectionLifecycle::runRestart(std::uint64_t run, bool quiet) {
    if (!quiet) {
        emit published(ApiStates::PowerButtonInitial);
        emit published(ApiStates::PowerButtonLoading);
    }
    std::exception_ptr failure;
    try {
        if (!m_parameters) throw AppError(QStringLiteral("No connection to apply the routing mode to"));
        const std::shared_ptr<XrayService> service = m_tunnel.get();
        const QString directory = supportDirectoryPath();
        writeConfiguration(directory, *m_parameters);
        co_await afterStep(run, ConnectStep::ConfigurationRewritten);
        // The stop and the run do not wait, so nothing can come between them.
        service->restartXray(coreRunRequest(directory));
        setPhase(Phase::Connected);
        if (!quiet) {
            emit published(ApiStates::PowerButtonLoaded);
            emit published(ApiStates::ApiLoaded);
        }
        co_return;
    } catch (const Overtaken&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isCurrent(run)) co_return;
    // Handled like a failed connect: nothing left half-on, the client disconnected.
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        qCWarning(lcController).noquote() << currentErrorMessage();
        recordFailure(true);
    }
    m_parameters.reset();
    setPhase(Phase::Disconnecting);
    co_await takeDown(QString());
    if (!isCurrent(run)) co_return;
    setPhase(Phase::Disconnected);
    emit published(ApiStates::PowerButtonError);
}

QCoro::Task<bool> ConnectionLifecycle::takeDown(QString failurePrefix) {
    if (!tunnelActive()) co_return true;
    const std::shared_ptr<XrayService> service = m_tunnel.get();
    try {
        co_await service->stopXray();
        co_return true;
    } catch (...) {
        qCWarning(lcController).noquote() << failurePrefix + currentErrorMessage();
        co_return false;
    }
}

QCoro::Task<> ConnectionLifecycle::endSession() {
    if (m_phase == Phase::Leaving) co_return;
    if (m_phase == Phase::Disconnected && !tunnelActive()) co_return;
    m_proxyManager->cancelPendingSwitchOn();
    const std::uint64_t run = transition(Phase::Disconnecting);
    m_parameters.reset();
    qCInfo(lcController).noquote() << QStringLiteral("Session ending: taking the tunnel down");
    const bool down = co_await takeDown(QStringLiteral("Session ending: "));
    // Proxy commands requested earlier (a switch-off at start among them) end first.
    co_await m_proxyManager->whenIdle();
    if (!isCurrent(run)) co_return;
    // This take-down alone does not tell: one that overtook a disconnect (or a failed
    // connect's or restart's take-down) waiting for its switch-off found nothing to do, and
    // that switch-off may have failed since. What is still up once every command has ended does.
    const bool stillUp = tunnelActive();
    setPhase(Phase::Disconnected);
    // The session may go on after all (the user cancelled the log-off): the window then
    // says what is true, and the next press connects.
    emit published(down && !stillUp ? ApiStates::ApiLoaded : ApiStates::PowerButtonError);
}

QCoro::Task<> ConnectionLifecycle::leave() {
    if (m_phase != Phase::Leaving) {
        const bool wasConnecting = m_phase == Phase::Connecting;
        // No switch-on may complete after the client is gone.
        m_proxyManager->cancelPendingSwitchOn();
        transition(Phase::Leaving);
        m_parameters.reset();
        if (tunnelActive()) {
            qCInfo(lcController).noquote() << QStringLiteral("Closing: taking the tunnel down");
            if (co_await takeDown(QStringLiteral("Closing: ")))
                qCInfo(lcController).noquote()
                    << QStringLiteral("Closing: the core is stopped and the system proxy is off");
        } else if (wasConnecting) {
            qCWarning(lcController).noquote()
                << QStringLiteral("Closing: the connect in progress is abandoned before it started anything");
        }
    }
    // Proxy commands requested earlier (a disconnect, the switch-off at start) end first.
    co_await m_proxyManager->whenIdle();
}
