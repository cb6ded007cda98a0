#pragma once

#include <functional>
#include <utility>

namespace testing_support {

/// Installs a process-wide test hook for one scope and puts back what it replaced.
///
/// Every hook of the client is a static setter that returns the value it replaced
/// (`ApiBloc::setFactory`, `DeviceInfo::setSourceForTesting`,
/// `DeviceIdCopier::setSourceForTesting`), so one guard serves them all:
///
///     ScopedHook device(&DeviceInfo::setSourceForTesting, [] { return someDevice; });
///
/// For a hook that spans a whole test class, hold it in a `std::optional<ScopedHook>` member:
/// `emplace` it in initTestCase and `reset` it in cleanupTestCase.
class ScopedHook {
public:
    template <typename Setter, typename Value>
    ScopedHook(Setter set, Value value)
        : m_restore([set, previous = set(std::move(value))]() mutable { set(std::move(previous)); }) {}
    ~ScopedHook() { m_restore(); }
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;

private:
    std::function<void()> m_restore;
};

}  // namespace testing_support
