// The controller container: delivery order, concurrency of handlers, closing.
#include "bloc/bloc.h"

#include <QCoroSignal>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

namespace {

struct TestEvent {
    virtual ~TestEvent() = default;
};
// The number serves both as the first state and as the key of the gate: SlowEvent(10) yields 10,
// waits for gate 10, then yields 11.
struct SlowEvent : TestEvent {
    explicit SlowEvent(int base) : base(base) {}
    int base;
};
// No handler is registered for this type, which the last test relies on.
struct UnhandledEvent : TestEvent {};

/// Lets a test decide when a waiting handler goes on.
class Gate : public QObject {
    Q_OBJECT
signals:
    // A signal is not remembered: emitted before the handler waits, it would be lost. The tests
    // therefore wait until the handler has run up to its gate.
    void opened();
};

/// A container whose one handler emits `base`, waits for the gate named by `base`,
/// then emits `base + 1`.
class TestBloc : public QObject, public Bloc<TestEvent, int> {
    Q_OBJECT

public:
    TestBloc() : Bloc(this, 0) {
        // The lambda only forwards to a member coroutine, so nothing it captured has to survive
        // the suspension; the event and the emitter are moved into the coroutine's own parameters.
        on<SlowEvent>([this](std::shared_ptr<const SlowEvent> event, Emitter emitter) {
            return handle(std::move(event), std::move(emitter));
        });
    }

    void publish(int state) { emitState(state); }

    // The gates belong to the test. An event whose number has no entry gets a null pointer and
    // runs through without waiting.
    QHash<int, Gate*> gates;
    int started = 0;

signals:
    void delivered(int state);

protected:
    // Turns the delivery hook into a signal, so that a QSignalSpy can record what arrives and in
    // which order.
    void onStateDelivered(int state) override { emit delivered(state); }

private:
    QCoro::Task<> handle(std::shared_ptr<const SlowEvent> event, Emitter emitter) {
        ++started;
        emitter(event->base);
        Gate* gate = gates.value(event->base);
        if (gate) co_await qCoro(gate, &Gate::opened);
        emitter(event->base + 1);
    }
};

QList<int> deliveredStates(const QSignalSpy& spy) {
    QList<int> states;
    for (const auto& arguments : spy) states.append(arguments.at(0).toInt());
    return states;
}

}  // namespace

class BlocTest : public QObject {
    Q_OBJECT

private slots:
    void addReturnsBeforeTheHandlerRuns() {
        TestBloc bloc;
        QSignalSpy spy(&bloc, &TestBloc::delivered);
        bloc.add<SlowEvent>(10);
        // Checked before the event loop has run; the handler starts only inside the wait below.
        QCOMPARE(bloc.started, 0);
        QCOMPARE(bloc.state(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 5000);
        QCOMPARE(deliveredStates(spy), (QList<int>{10, 11}));
    }

    void handlersOfBackToBackEventsInterleave() {
        TestBloc bloc;
        Gate first;
        Gate second;
        bloc.gates = {{10, &first}, {20, &second}};
        QSignalSpy spy(&bloc, &TestBloc::delivered);

        bloc.add<SlowEvent>(10);
        bloc.add<SlowEvent>(20);
        // Both handlers start although the first is still waiting.
        QTRY_COMPARE_WITH_TIMEOUT(bloc.started, 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 5000);

        // The gates open in reverse order, with a wait after each, so 21 must arrive before 11.
        // The current state ends as 11, the last one emitted, not the highest.
        emit second.opened();
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 3, 5000);
        emit first.opened();
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 4, 5000);
        QCOMPARE(deliveredStates(spy), (QList<int>{10, 20, 21, 11}));
        QCOMPARE(bloc.state(), 11);
    }

    void emitMakesTheStateCurrentAtOnceAndDeliversLater() {
        TestBloc bloc;
        QSignalSpy spy(&bloc, &TestBloc::delivered);
        bloc.publish(5);
        QCOMPARE(bloc.state(), 5);
        QCOMPARE(spy.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 5000);
    }

    // Equal states are neither merged nor skipped, even when both are queued together.
    void theSameStateTwiceIsDeliveredTwice() {
        TestBloc bloc;
        QSignalSpy spy(&bloc, &TestBloc::delivered);
        bloc.publish(7);
        bloc.publish(7);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 5000);
        QCOMPARE(deliveredStates(spy), (QList<int>{7, 7}));
    }

    void nothingIsDeliveredAfterClose() {
        TestBloc bloc;
        Gate gate;
        bloc.gates = {{10, &gate}};
        QSignalSpy spy(&bloc, &TestBloc::delivered);
        bloc.add<SlowEvent>(10);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 5000);

        bloc.publish(99);  // queued, not yet delivered
        // Closing has to stop three things: 99, which is already queued, 11 from the resumed
        // handler, and the start of a handler for event 30. Only the 10 delivered earlier may
        // remain, with one handler started.
        bloc.close();
        emit gate.opened();  // the running handler emits after close
        bloc.add<SlowEvent>(30);
        // Run everything that was queued; a stray delivery would show up here.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QCOMPARE(deliveredStates(spy), (QList<int>{10}));
        QCOMPARE(bloc.started, 1);
        QVERIFY(bloc.isClosed());
    }

    void anEventWithoutAHandlerIsAProgrammingError() {
        TestBloc bloc;
        // The exception comes out of add() itself, at the caller, not later from the event loop.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, bloc.add<UnhandledEvent>());
    }
};

QTEST_GUILESS_MAIN(BlocTest)
#include "tst_bloc.moc"
