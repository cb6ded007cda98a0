#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform::windows {

/// UTF-8 to UTF-16 for the W APIs. Throws PlatformError on invalid UTF-8, naming `what`.
[[nodiscard]] std::wstring toWide(std::string_view utf8, const char* what);

/// UTF-16 from the system to UTF-8. Unpaired surrogates become U+FFFD: text the system hands us
/// is never a reason to fail.
[[nodiscard]] std::string toUtf8(std::wstring_view utf16);

/// The system's message for an error code, without the trailing line break, e.g.
/// "The specified module could not be found. (error 126)".
[[nodiscard]] std::string systemErrorText(DWORD code);

}  // namespace platform::windows
