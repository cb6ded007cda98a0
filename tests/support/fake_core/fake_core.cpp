// A stand-in for the native core library: the three calls of the real core plus control
// exports through which a test sets the next answers and reads what the client passed.
// Answers are returned byte for byte as set, so a test can hand back broken base64 or bytes
// that are not UTF-8. After a reset the library behaves like a core that starts and stops fine.
//
// A test outside the process (the end-to-end test of the Windows client) reads the calls from
// a file instead: with KEVRA_FAKE_CORE_LOG set, each call appends a line "<export>\n", the run
// call "CGoRunXray <argument>\n".

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#ifdef _WIN32
#include <objbase.h>
#define FAKE_CORE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_CORE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// base64 of "Xray 1.8.24 (fake core)", of {"success":true} and of "Xray core stopped".
constexpr const char* defaultVersionAnswer = "WHJheSAxLjguMjQgKGZha2UgY29yZSk=";
constexpr const char* defaultRunAnswer = "eyJzdWNjZXNzIjp0cnVlfQ==";
constexpr const char* defaultStopAnswer = "WHJheSBjb3JlIHN0b3BwZWQ=";

struct FakeCoreState {
    std::mutex mutex;
    std::optional<std::string> versionAnswer{defaultVersionAnswer};
    std::optional<std::string> runAnswer{defaultRunAnswer};
    std::optional<std::string> stopAnswer{defaultStopAnswer};
    std::string lastRunArgument;
    const void* lastRunArgumentAddress = nullptr;
    const void* lastRunResultAddress = nullptr;
    int versionCalls = 0;
    int runCalls = 0;
    int stopCalls = 0;
};

FakeCoreState& state() {
    static FakeCoreState instance;
    return instance;
}

void logCall(const char* exportName, const char* argument = nullptr) {
    const char* path = std::getenv("KEVRA_FAKE_CORE_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::string line = exportName;
    if (argument != nullptr) {
        line += ' ';
        line += argument;
    }
    line += '\n';
    if (std::FILE* file = std::fopen(path, "ab")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

std::optional<std::string> answerFrom(const char* text) {
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

/// The version and stop answers stay owned by the library, like the real core's.
char* libraryOwned(std::optional<std::string>& answer) {
    return answer ? answer->data() : nullptr;
}

/// The run answer is handed over: the client releases it with the task allocator.
char* handedOver(const std::optional<std::string>& answer) {
    if (!answer) {
        return nullptr;
    }
#ifdef _WIN32
    auto* block = static_cast<char*>(CoTaskMemAlloc(answer->size() + 1));
#else
    auto* block = static_cast<char*>(std::malloc(answer->size() + 1));
#endif
    if (block != nullptr) {
        std::memcpy(block, answer->c_str(), answer->size() + 1);
    }
    return block;
}

}  // namespace

// --- the calls of the real core ---------------------------------------------------------------

FAKE_CORE_EXPORT char* CGoXrayVersion() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.versionCalls;
    logCall("CGoXrayVersion");
    return libraryOwned(s.versionAnswer);
}

FAKE_CORE_EXPORT char* CGoRunXray(char* request) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.runCalls;
    logCall("CGoRunXray", request != nullptr ? request : "");
    s.lastRunArgumentAddress = request;
    s.lastRunArgument = request != nullptr ? request : "";
    char* result = handedOver(s.runAnswer);
    s.lastRunResultAddress = result;
    return result;
}

FAKE_CORE_EXPORT char* CGoStopXray() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.stopCalls;
    logCall("CGoStopXray");
    return libraryOwned(s.stopAnswer);
}

// --- control exports for tests ----------------------------------------------------------------

/// Back to the defaults: a core that starts and stops fine; counters and records cleared.
FAKE_CORE_EXPORT void FakeCoreReset() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.versionAnswer = defaultVersionAnswer;
    s.runAnswer = defaultRunAnswer;
    s.stopAnswer = defaultStopAnswer;
    s.lastRunArgument.clear();
    s.lastRunArgumentAddress = nullptr;
    s.lastRunResultAddress = nullptr;
    s.versionCalls = s.runCalls = s.stopCalls = 0;
}

/// The exact bytes the next calls return (normally base64); null makes the call return null.
FAKE_CORE_EXPORT void FakeCoreSetVersionAnswer(const char* text) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.versionAnswer = answerFrom(text);
}

FAKE_CORE_EXPORT void FakeCoreSetRunAnswer(const char* text) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.runAnswer = answerFrom(text);
}

FAKE_CORE_EXPORT void FakeCoreSetStopAnswer(const char* text) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.stopAnswer = answerFrom(text);
}

/// The text CGoRunXray last received (empty before the first call). The pointer stays valid
/// until the next run call or reset.
FAKE_CORE_EXPORT const char* FakeCoreLastRunArgument() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.lastRunArgument.c_str();
}

/// Where the last run argument and the last run result lay, to match against what the client
/// released.
FAKE_CORE_EXPORT const void* FakeCoreLastRunArgumentAddress() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.lastRunArgumentAddress;
}

FAKE_CORE_EXPORT const void* FakeCoreLastRunResultAddress() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.lastRunResultAddress;
}

/// How often an export was called since the last reset: "CGoXrayVersion", "CGoRunXray" or
/// "CGoStopXray"; -1 for any other name.
FAKE_CORE_EXPORT int FakeCoreCallCount(const char* exportName) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const std::string name = exportName != nullptr ? exportName : "";
    if (name == "CGoXrayVersion") {
        return s.versionCalls;
    }
    if (name == "CGoRunXray") {
        return s.runCalls;
    }
    if (name == "CGoStopXray") {
        return s.stopCalls;
    }
    return -1;
}
