// The app controller: initial fields, delivery of its states, the reload handler.
#include "bloc/api_bloc.h"
#include "controller_fixture.h"

#include <QSignalSpy>
#include <QTest>

using controller_fixture::statesOf;

// Exercises the controller on its own, without driving a sign-in or a connect. Each case builds a
// private ApiBloc on a client addressed to port 1 of the local machine, so no field or state
// carries over between cases. Spies are attached before the action under test, because a signal
// emitted earlier would not be counted.
class ApiBlocTest : public QObject {
    Q_OBJECT

private slots:
    void startsInitialWithFlagsOffAndFieldsUnset() {
        ApiBloc bloc(new ApiClient(QStringLiteral("http://127.0.0.1:1")));
        QCOMPARE(bloc.state(), ApiStates::ApiInitial);
        QCOMPARE(bloc.deliveredState(), ApiStates::ApiInitial);
        QVERIFY(!bloc.isConnected());
        QVERIFY(!bloc.isSocialOnly());
        QVERIFY(!bloc.user().isSet());
        QCOMPARE(bloc.apiClient()->baseUrl(), QStringLiteral("http://127.0.0.1:1"));
        // Screens get empty values, not errors, for fields not loaded yet.
        QVERIFY(bloc.userForScreens().isEmpty());
        QVERIFY(bloc.locationListForScreens().isEmpty());
    }

    void readingAnUnsetFieldNamesIt() {
        ApiBloc bloc(new ApiClient(QStringLiteral("http://127.0.0.1:1")));
        try {
            (void)bloc.selectedLocation().get();
            // Reached if get() returns instead of throwing. Without this line such a read would
            // pass unnoticed, as the other check sits in the handler.
            QFAIL("an unset field was read without an error");
        } catch (const AppError& error) {
            QVERIFY2(error.message().contains(QStringLiteral("selectedLocation")),
                     qPrintable(error.message()));
        }
    }

    void reloadPublishesLoadedPaymentThenLoadedAndChangesNothing() {
        ApiBloc bloc(new ApiClient(QStringLiteral("http://127.0.0.1:1")));
        bloc.setAccessTokenForTesting(QStringLiteral("token"));
        QSignalSpy spy(&bloc, &ApiBloc::stateChanged);
        bloc.reload();
        // The states may arrive after reload() has returned, so the count is awaited for up to 5
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 5000);
        QCOMPARE(statesOf(spy), (QList<ApiState>{ApiStates::ApiLoadedPayment, ApiStates::ApiLoaded}));
        QCOMPARE(bloc.deliveredState(), ApiStates::ApiLoaded);
        QCOMPARE(bloc.accessToken().get(), QStringLiteral("token"));
        QVERIFY(!bloc.isConnected());
        QVERIFY(!bloc.user().isSet());
    }

    void socialOnlySwitchIsAPlainWrite() {
        ApiBloc bloc(new ApiClient(QStringLiteral("http://127.0.0.1:1")));
        QSignalSpy changed(&bloc, &ApiBloc::isSocialOnlyChanged);
        QSignalSpy published(&bloc, &ApiBloc::stateChanged);
        // Goes through the meta-object by property name, the way a QML control writes it.
        bloc.setProperty("isSocialOnly", true);
        QVERIFY(bloc.isSocialOnly());
        QCOMPARE(changed.size(), 1);
        // Runs the events already queued, so that a state posted by the write would be counted
        // before zero is expected.
        QCoreApplication::processEvents();
        QCOMPARE(published.size(), 0);
    }
};

QTEST_GUILESS_MAIN(ApiBlocTest)
#include "tst_api_bloc.moc"
