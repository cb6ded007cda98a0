#pragma once

#include "platform/native_library.h"

#include <memory>
#include <string>
#include <string_view>

namespace testing_support {

/// Path of the built fake core: next to the test executable on Windows, the build tree's file elsewhere.
[[nodiscard]] std::string fakeCorePath();

/// The fake core opened through NativeLibrary, with its control exports resolved on the same
/// handle: the bridge under test, opening the same file, sees what is set here. Construction
/// resets the fake to its defaults. Qt-free, for the GoogleTest and the Qt tests alike.
class FakeCoreLibrary {
public:
    FakeCoreLibrary();

    [[nodiscard]] const std::shared_ptr<platform::NativeLibrary>& library() const { return m_library; }

    void reset() const;
    /// The exact bytes the next calls return; null makes the call return a null pointer.
    void setVersionAnswer(const char* text) const;
    void setRunAnswer(const char* text) const;
    void setStopAnswer(const char* text) const;
    /// The next run answers with this JSON text, base64-encoded as the real core does.
    void answerRunWith(std::string_view json) const;

    /// The base64 text the last run call was given, and the request it decodes to.
    [[nodiscard]] std::string lastRunArgument() const;
    [[nodiscard]] std::string lastRunRequest() const;
    [[nodiscard]] const void* lastRunArgumentAddress() const;
    [[nodiscard]] const void* lastRunResultAddress() const;
    [[nodiscard]] int callCount(const char* exportName) const;

private:
    template <typename Function>
    [[nodiscard]] Function control(const char* name) const {
        return reinterpret_cast<Function>(m_library->symbol(name));
    }

    std::shared_ptr<platform::NativeLibrary> m_library;
};

}  // namespace testing_support
