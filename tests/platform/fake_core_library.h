#pragma once

#include "native_library.h"

#include <memory>
#include <string>

namespace platform_tests {

/// Path of the built fake core: next to the test executable on Windows, the build tree's file elsewhere.
[[nodiscard]] std::string fakeCorePath();

/// The fake core opened through NativeLibrary, with its control exports resolved on the same
/// handle. Construction resets the fake to its defaults.
class FakeCoreLibrary {
public:
    FakeCoreLibrary();

    [[nodiscard]] const std::shared_ptr<platform::NativeLibrary>& library() const { return _library; }

    void reset() const;
    /// The exact bytes the next calls return; null makes the call return a null pointer.
    void setVersionAnswer(const char* text) const;
    void setRunAnswer(const char* text) const;
    void setStopAnswer(const char* text) const;

    [[nodiscard]] std::string lastRunArgument() const;
    [[nodiscard]] const void* lastRunArgumentAddress() const;
    [[nodiscard]] const void* lastRunResultAddress() const;
    [[nodiscard]] int callCount(const char* exportName) const;

private:
    template <typename Function>
    [[nodiscard]] Function control(const char* name) const {
        return reinterpret_cast<Function>(_library->symbol(name));
    }

    std::shared_ptr<platform::NativeLibrary> _library;
};

}  // namespace platform_tests
