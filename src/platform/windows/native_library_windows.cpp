#include "platform/native_library.h"

#include "platform/platform_error.h"
#include "platform/windows/wide_text.h"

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
        // A bare module name, such as a system DLL, is found by the system's search, without
        // the current folder and PATH.
        handle = LoadLibraryExW(widePath.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    } else {
        // Load exactly this file; its own dependencies come from its folder and the system
        // folder only.
        handle = LoadLibraryExW(fullPath(widePath).c_str(), nullptr,
                                LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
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

void restrictLibrarySearch() {
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) {
        const DWORD error = GetLastError();
        throw PlatformError("Cannot restrict the library search: " + windows::systemErrorText(error));
    }
}

const char* coreLibraryFileName() {
    return "libcore.dll";
}

}  // namespace platform
