/*
 * Converts text between UTF-8 and UTF-16 and turns system error codes into readable messages. Each
 * conversion calls the system twice, first to measure the result and then to fill a string of that
 * size. On failure toWide throws, taking the reason from systemErrorText, while toUtf8 returns an
 * empty string, which systemErrorText in turn relies on to fall back to a generic text.
 */
#include "platform/windows/wide_text.h"

#include "platform/platform_error.h"
#include "platform/utf8.h"

#include <climits>

namespace platform::windows {

std::wstring toWide(std::string_view utf8, const char* what) {
    requireUtf8(utf8, what);
    // MultiByteToWideChar fails on a zero length, so empty text has to return before it.
    if (utf8.empty()) {
        return {};
    }
    // The length is passed as an int; a larger size would not survive the cast below.
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) {
        throw PlatformError(std::string(what) + " is too long");
    }
    const int inputLength = static_cast<int>(utf8.size());
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inputLength, nullptr, 0);
    if (length <= 0) {
        throw PlatformError(std::string(what) +
                            " cannot be converted to UTF-16: " + systemErrorText(GetLastError()));
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inputLength, wide.data(), length);
    return wide;
}

std::string toUtf8(std::wstring_view utf16) {
    if (utf16.empty() || utf16.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int inputLength = static_cast<int>(utf16.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), inputLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), inputLength, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::string systemErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores the address of its own buffer in `buffer`, hence the
    // cast and the LocalFree below.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        text = toUtf8(std::wstring_view(buffer, length));
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    // For code 5, "Access is denied.\r\n" ends up as "Access is denied (error 5)".
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) {
        text = "unknown error";
    }
    return text + " (error " + std::to_string(code) + ")";
}

}  // namespace platform::windows
