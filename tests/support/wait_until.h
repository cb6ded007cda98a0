#pragma once

#include <QDeadlineTimer>
#include <QTest>

namespace testing_support {

/// Polls `condition` (running the event loop between looks) until it holds or `timeoutMs` has
/// passed. Unlike QTRY_*, which retries a failure with twice the timeout to report how late it
/// came, a failure costs the timeout once, so the whole run stays inside ctest's limit. Give
/// the condition every sign that the wait is over, good or bad (a child that exited, an error
/// line), so that a failure ends the wait at once instead of at the timeout.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(50);
    }
    return true;
}

}  // namespace testing_support
