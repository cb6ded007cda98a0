// The connection: the power button and the routing mode, handed to the connection's life
// (connection_lifecycle.cpp), which runs every connect, disconnect and restart.
#include "bloc/api_bloc.h"

QCoro::Task<> ApiBloc::_onTogglePower(std::shared_ptr<const TogglePowerButtonEvent>, Emitter emitter) {
    // The connection's life decides what a press means now; every outcome is published there.
    return m_connection->press(std::move(emitter));
}

void ApiBloc::setSocialOnly(bool on) {
    if (m_socialOnly == on) return;
    m_socialOnly = on;
    emit isSocialOnlyChanged();
    m_connection->routingChanged();
}
