/*
 * Loads the fake core as a shared library and wraps its control exports in typed methods for
 * tests. Each method looks up its export by name, and the function type it gives has to match the
 * export's signature. Answers and counters live in the library and not in this object, which is
 * why the methods can be const and the constructor starts with a reset.
 */
#include "fake_core_library.h"

#include "kevra_fake_core_control_locations.h"
#include "platform/base64.h"

#ifdef _WIN32
#include "platform/windows/wide_text.h"

#include <windows.h>
#endif

namespace testing_support {

std::string fakeCorePath() {
#ifdef _WIN32
    // Under Wine the build tree's Unix path means nothing; the build puts the DLL next to us.
    std::wstring module(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    // The length leaves out the terminating null, so this cuts off the unused rest of the buffer.
    module.resize(length);
    const auto separator = module.find_last_of(L"\\/");
    // Adding 1 keeps the separator: "C:\t\a.exe" gives "C:\t\". With no separator, npos + 1 wraps
    // to 0 and the bare DLL name is left.
    return platform::windows::toUtf8(module.substr(0, separator + 1)) + "libfake_core.dll";
#else
    return kevraFakeCorePath;
#endif
}

FakeCoreLibrary::FakeCoreLibrary() : m_library(platform::NativeLibrary::open(fakeCorePath())) {
    reset();
}

void FakeCoreLibrary::reset() const {
    control<void (*)()>("FakeCoreReset")();
}

void FakeCoreLibrary::setVersionAnswer(const char* text) const {
    control<void (*)(const char*)>("FakeCoreSetVersionAnswer")(text);
}

void FakeCoreLibrary::setRunAnswer(const char* text) const {
    control<void (*)(const char*)>("FakeCoreSetRunAnswer")(text);
}

void FakeCoreLibrary::setStopAnswer(const char* text) const {
    control<void (*)(const char*)>("FakeCoreSetStopAnswer")(text);
}

void FakeCoreLibrary::answerRunWith(std::string_view json) const {
    // The encoded text is a temporary that lives until the call ends; that is enough, as the
    // export copies it.
    setRunAnswer(platform::base64Encode(json).c_str());
}

std::string FakeCoreLibrary::lastRunArgument() const {
    // The returned pointer goes stale at the next run call or reset, so the text is copied into a
    // string at once.
    return control<const char* (*)()>("FakeCoreLastRunArgument")();
}

std::string FakeCoreLibrary::lastRunRequest() const {
    return platform::base64Decode(lastRunArgument());
}

const void* FakeCoreLibrary::lastRunArgumentAddress() const {
    return control<const void* (*)()>("FakeCoreLastRunArgumentAddress")();
}

const void* FakeCoreLibrary::lastRunResultAddress() const {
    return control<const void* (*)()>("FakeCoreLastRunResultAddress")();
}

int FakeCoreLibrary::callCount(const char* exportName) const {
    return control<int (*)(const char*)>("FakeCoreCallCount")(exportName);
}

}  // namespace testing_support
