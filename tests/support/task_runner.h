#pragma once

#include "common/app_error.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>

#include <memory>
#include <optional>
#include <type_traits>

namespace testing_support {

/// Outcome of running a task to its end from a test: the value, or the error text.
template <typename T>
struct TaskOutcome {
    bool finished = false;
    std::optional<T> value;
    std::optional<QString> error;
};

template <>
struct TaskOutcome<void> {
    bool finished = false;
    bool value = false;
    std::optional<QString> error;
};

namespace detail {

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = currentErrorMessage();
    }
    outcome->finished = true;
}

}  // namespace detail

/// Runs the task on this thread's event loop until it ends or `timeoutMs` passes.
/// Errors are caught inside (QCoro's own waitFor hangs on a throwing task).
template <typename T>
TaskOutcome<T> runTask(QCoro::Task<T> task, int timeoutMs = 10000) {
    auto outcome = std::make_shared<TaskOutcome<T>>();
    auto wrapper = detail::capture<T>(std::move(task), outcome);
    QDeadlineTimer deadline(timeoutMs);
    while (!outcome->finished && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return *outcome;
}

}  // namespace testing_support
