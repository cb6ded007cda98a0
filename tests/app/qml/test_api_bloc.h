#pragma once

#include "bloc/api_bloc.h"

#include <QObject>
#include <QString>
#include <QStringList>

/// A scripted controller for screen tests and screenshots: the screens' event senders
/// are recorded instead of being handled (no backend, no tunnel), and the test publishes
/// states and fills fields itself. `reload()` is recorded and then handled for real, since
/// its handler only publishes states.
class TestApiBloc : public ApiBloc {
    Q_OBJECT

public:
    TestApiBloc();

    Q_INVOKABLE void initializeApp() override;
    Q_INVOKABLE void reloadAuth() override;
    Q_INVOKABLE void togglePowerButton() override;
    Q_INVOKABLE void reload() override;
    Q_INVOKABLE void reconnect() override;
    Q_INVOKABLE void restoreSystemProxy() override;

    /// Publishes a state the way a handler does: current at once, delivered later.
    void publish(ApiState state) { emitState(state); }

    /// What the power button shows, scripted: no tunnel stands behind it here.
    [[nodiscard]] bool isConnected() const override { return m_connected; }
    void setConnected(bool connected) {
        if (m_connected == connected) return;
        m_connected = connected;
        emit isConnectedChanged();
    }

    /// The line under the status and the last connect's failure, scripted.
    [[nodiscard]] int connectionLine() const override { return m_line; }
    [[nodiscard]] int connectionRoundTripMs() const override { return m_roundTripMs; }
    void setConnectionLine(int line, int roundTripMs) {
        m_line = line;
        m_roundTripMs = roundTripMs;
        emit connectionLineChanged();
    }
    [[nodiscard]] QVariantMap connectFailure() const override { return m_failure; }
    void setConnectFailure(QVariantMap failure) {
        m_failure = std::move(failure);
        emit connectFailureChanged();
    }

    /// Every event a screen sent, in order: the sender's name, and for the payment link
    /// its four fields (the token as the controller filled it in) after a colon, separated
    /// by commas.
    [[nodiscard]] const QStringList& sentEvents() const { return m_sentEvents; }
    void clearSentEvents() { m_sentEvents.clear(); }

protected:
    void sendPaymentLinkEvent(std::shared_ptr<const FetchPaymentLinkEvent> event) override;

signals:
    void eventSent(const QString& event);

private:
    void record(const QString& event);

    QStringList m_sentEvents;
    bool m_connected = false;
    int m_line = 0;
    int m_roundTripMs = 0;
    QVariantMap m_failure;
};
