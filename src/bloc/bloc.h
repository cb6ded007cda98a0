#pragma once

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

/// A small event-driven state container on the Qt event loop.
///
/// - `add(event)` queues a delivery and returns at once; each delivered event starts its
///   handler immediately, even while earlier handlers are still waiting, so handlers
///   interleave at their `co_await`s.
/// - `emit(state)` makes the state current at once and delivers it to observers later,
///   in order; every emit is a delivery of its own (no de-duplication).
/// - `close()` stops all deliveries; emits and events after it are dropped.
///
/// Handler coroutines are started and then left running: QCoro keeps an unawaited
/// task's frame alive until it finishes, so nothing here has to hold on to them. An
/// exception escaping a dropped task would be lost, so handlers must catch everything.
template <typename Event, typename State>
class Bloc {
public:
    using Emitter = std::function<void(State)>;

    Bloc(QObject* context, State initial) : m_context(context), m_state(initial) {}
    virtual ~Bloc() = default;

    Bloc(const Bloc&) = delete;
    Bloc& operator=(const Bloc&) = delete;

    /// The current state: the last one emitted, delivered or not.
    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] bool isClosed() const { return m_closed; }

    /// Queues an event. An event type without a handler is a programming error and
    /// raises `std::logic_error` here, at the sender, instead of being dropped.
    void add(std::shared_ptr<const Event> event) {
        if (!event) throw std::logic_error("Bloc::add called with a null event");
        const std::type_index type(typeid(*event));
        if (m_handlers.find(type) == m_handlers.end()) {
            throw std::logic_error(std::string("No handler registered for event ") + type.name());
        }
        if (m_closed) return;
        QMetaObject::invokeMethod(
            m_context,
            [this, event = std::move(event), type] {
                if (m_closed) return;
                // The task is dropped on purpose: the coroutine runs on by itself.
                auto task = m_handlers.at(type)(event, makeEmitter());
                Q_UNUSED(task);
            },
            Qt::QueuedConnection);
    }

    template <typename E, typename... Args>
    void add(Args&&... args) {
        add(std::static_pointer_cast<const Event>(std::make_shared<const E>(std::forward<Args>(args)...)));
    }

    /// Stops the delivery of events and states for good.
    void close() { m_closed = true; }

protected:
    template <typename E>
    using Handler = std::function<QCoro::Task<>(std::shared_ptr<const E>, Emitter)>;

    /// Registers the one handler of event type `E`.
    template <typename E>
    void on(Handler<E> handler) {
        const std::type_index type(typeid(E));
        if (m_handlers.find(type) != m_handlers.end()) {
            throw std::logic_error(std::string("Handler registered twice for event ") + type.name());
        }
        m_handlers.emplace(
            type, [handler = std::move(handler)](std::shared_ptr<const Event> event, Emitter emitter) {
                return handler(std::static_pointer_cast<const E>(std::move(event)), std::move(emitter));
            });
    }

    /// Makes `state` current and queues its delivery.
    void emitState(State state) {
        if (m_closed) return;
        m_state = state;
        QMetaObject::invokeMethod(
            m_context,
            [this, state] {
                if (!m_closed) onStateDelivered(state);
            },
            Qt::QueuedConnection);
    }

    /// Called on the event loop for each emitted state, in emit order.
    virtual void onStateDelivered(State state) = 0;

private:
    Emitter makeEmitter() {
        return [this](State state) { emitState(state); };
    }

    using AnyHandler = std::function<QCoro::Task<>(std::shared_ptr<const Event>, Emitter)>;

    QObject* m_context;
    State m_state;
    bool m_closed = false;
    std::unordered_map<std::type_index, AnyHandler> m_handlers;
};
