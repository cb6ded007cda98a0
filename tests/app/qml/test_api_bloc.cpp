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

void TestApiBloc::fetchPaymentLink(const QString& tariff, const QString& period, const QString& email,
                                   const QString& token) {
    record(QStringLiteral("fetchPaymentLink:%1,%2,%3,%4").arg(tariff, period, email, token));
}

void TestApiBloc::reload() {
    record(QStringLiteral("reload"));
    ApiBloc::reload();
}

void TestApiBloc::record(const QString& event) {
    m_sentEvents.append(event);
    emit eventSent(event);
}
