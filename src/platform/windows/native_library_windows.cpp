#include "native_library.h"

#include "platform_error.h"
#include "windows/wide_text.h"

#include <windows.h>

#include <algorithm>

namespace platform {

namespace {

/// A relative path is made absolute against the current folder: LoadLibraryW would otherwise look
/// for it along the DLL search path, and could load a same-named file from somewhere else.
std::wstring fullPath(const std::wstring& path) {
    const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) {
        return path;
    }
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length) {
        return path;
    }
    full.resize(written);
    return full;
}

}  // namespace

std::shared_ptr<NativeLibrary> NativeLibrary::open(const std::string& pathUtf8) {
    std::wstring widePath = windows::toWide(pathUtf8, "The library path");
    // The loader wants backslashes; "./libcore.dll" would otherwise not be taken as a path.
    std::replace(widePath.begin(), widePath.end(), L'/', L'\\');
    HMODULE handle = nullptr;
    if (widePath.find(L'\\') == std::wstring::npos) {
        // A bare module name, such as a system DLL, is found by the system's search.
        handle = LoadLibraryW(widePath.c_str());
    } else {
        // Load exactly this file, and let it find its own dependencies next to it.
        handle = LoadLibraryExW(fullPath(widePath).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (handle == nullptr) {
        const DWORD error = GetLastError();
        throw PlatformError("Cannot load library \"" + pathUtf8 + "\": " + windows::systemErrorText(error));
    }
    return std::shared_ptr<NativeLibrary>(new NativeLibrary(reinterpret_cast<void*>(handle), pathUtf8));
}

void* NativeLibrary::symbol(const std::string& name) const {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(m_handle), name.c_str());
    if (address == nullptr) {
        const DWORD error = GetLastError();
        throw PlatformError("Cannot find export \"" + name + "\" in \"" + m_path +
                            "\": " + windows::systemErrorText(error));
    }
    return reinterpret_cast<void*>(address);
}

const char* coreLibraryFileName() {
    return "libcore.dll";
}

}  // namespace platform
