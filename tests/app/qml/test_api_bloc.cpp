#include "test_api_bloc.h"

TestApiBloc::TestApiBloc() : ApiBloc(nullptr) {}

void TestApiBloc::initializeApp() {
    record(QStringLiteral("initializeApp"));
}

void TestApiBloc::reloadAuth() {
    record(QStringLiteral("reloadAuth"));
}

void TestApiBloc::togglePowerButton() {
    record(QStringLiteral("togglePowerButton"));
}

void TestApiBloc::sendPaymentLinkEvent(std::shared_ptr<const FetchPaymentLinkEvent> event) {
    record(QStringLiteral("fetchPaymentLink:%1,%2,%3,%4")
               .arg(event->tariff, event->period, event->email, event->token));
}

void TestApiBloc::reload() {
    record(QStringLiteral("reload"));
    ApiBloc::reload();
}

void TestApiBloc::reconnect() {
    record(QStringLiteral("reconnect"));
}

void TestApiBloc::restoreSystemProxy() {
    record(QStringLiteral("restoreSystemProxy"));
}

void TestApiBloc::record(const QString& event) {
    m_sentEvents.append(event);
    emit eventSent(event);
}
