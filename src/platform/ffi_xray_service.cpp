#include "platform/ffi_xray_service.h"

#include "platform/base64.h"
#include "platform/platform_error.h"
#include "platform/task_allocator.h"
#include "platform/utf8.h"

#include <cstring>

namespace {

using platform::PlatformError;

using NoArgumentExport = char* (*)();
using OneArgumentExport = char* (*)(char*);

constexpr const char* versionExport = "CGoXrayVersion";
constexpr const char* runExport = "CGoRunXray";
constexpr const char* stopExport = "CGoStopXray";

void appendJsonString(std::string& out, const std::string& text) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += hexDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
                    out += hexDigits[static_cast<unsigned char>(c) & 0xF];
                } else {
                    out += c;  // everything else, multi-byte UTF-8 included, goes in as it is
                }
        }
    }
    out += '"';
}

/// The export's address; looked up anew on every call so nothing stale is ever called.
template <typename Function>
Function lookUp(const platform::NativeLibrary& library, const char* name) {
    return reinterpret_cast<Function>(library.symbol(name));
}

/// The bytes up to the first zero, copied out of the library's buffer.
std::string copyResult(const char* result, const char* exportName) {
    if (result == nullptr) {
        throw PlatformError(std::string(exportName) + " returned a null pointer");
    }
    return std::string(result, std::strlen(result));
}

/// Checks the copied result text and unwraps it: UTF-8 text holding base64 of UTF-8 text.
std::string decodeResult(const std::string& text, const char* exportName) {
    const std::string prefix(exportName);
    platform::requireUtf8(text, (prefix + " result").c_str());
    std::string decoded;
    try {
        decoded = platform::base64Decode(text);
    } catch (const PlatformError& error) {
        throw PlatformError(prefix + " result: " + error.what());
    }
    platform::requireUtf8(decoded, (prefix + " decoded result").c_str());
    return decoded;
}

/// Frees a task-allocator block on every way out of a scope, unless released earlier.
class TaskBuffer {
public:
    explicit TaskBuffer(void* block) : m_block(block) {}
    ~TaskBuffer() { release(); }
    TaskBuffer(const TaskBuffer&) = delete;
    TaskBuffer& operator=(const TaskBuffer&) = delete;

    [[nodiscard]] char* data() const { return static_cast<char*>(m_block); }
    void release() {
        platform::taskFree(m_block);
        m_block = nullptr;
    }

private:
    void* m_block;
};

}  // namespace

std::string RunXrayRequest::toJson() const {
    platform::requireUtf8(datDir, "datDir");
    platform::requireUtf8(configPath, "configPath");
    std::string json;
    json.reserve(datDir.size() + configPath.size() + 64);
    json += "{\"datDir\":";
    appendJsonString(json, datDir);
    json += ",\"configPath\":";
    appendJsonString(json, configPath);
    json += ",\"maxMemory\":";
    json += std::to_string(maxMemory);
    json += '}';
    return json;
}

XrayFFIWrapper::XrayFFIWrapper(std::shared_ptr<platform::NativeLibrary> coreLibrary)
    : m_coreLibrary(std::move(coreLibrary)) {
    if (!m_coreLibrary) {
        throw PlatformError("The core library is not open");
    }
}

std::string XrayFFIWrapper::getVersion() {
    const auto call = lookUp<NoArgumentExport>(*m_coreLibrary, versionExport);
    // The version text stays the library's: it is read, never released.
    return decodeResult(copyResult(call(), versionExport), versionExport);
}

std::string XrayFFIWrapper::runXray(const std::string& requestBase64) {
    const auto call = lookUp<OneArgumentExport>(*m_coreLibrary, runExport);

    // The argument crosses as a NUL-terminated text, so a zero inside it would silently cut it.
    if (requestBase64.find('\0') != std::string::npos) {
        throw PlatformError("The CGoRunXray argument contains a zero byte");
    }
    platform::requireUtf8(requestBase64, "The CGoRunXray argument");

    TaskBuffer argument(platform::taskAlloc(requestBase64.size() + 1));
    std::memcpy(argument.data(), requestBase64.data(), requestBase64.size());
    argument.data()[requestBase64.size()] = '\0';

    char* result = call(argument.data());
    // The library does not keep the argument once it has returned.
    argument.release();

    // The result was allocated for us with the task allocator: copy it out and give it back
    // before judging its content, so no failure below leaks it.
    TaskBuffer resultBuffer(result);
    std::string text = copyResult(result, runExport);
    resultBuffer.release();
    return decodeResult(text, runExport);
}

std::string XrayFFIWrapper::stopXray() {
    const auto call = lookUp<NoArgumentExport>(*m_coreLibrary, stopExport);
    // Like the version text, the stop message stays the library's.
    return decodeResult(copyResult(call(), stopExport), stopExport);
}
