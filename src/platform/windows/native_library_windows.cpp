#include "native_library.h"

#include "platform_error.h"
#include "windows/wide_text.h"

#include <windows.h>

#include <algorithm>

namespace platform {

std::shared_ptr<NativeLibrary> NativeLibrary::open(const std::string& pathUtf8) {
    std::wstring widePath = windows::toWide(pathUtf8, "The library path");
    // The loader wants backslashes; "./libcore.dll" would otherwise not be taken as a path.
    std::replace(widePath.begin(), widePath.end(), L'/', L'\\');
    HMODULE handle = LoadLibraryW(widePath.c_str());
    if (handle == nullptr) {
        const DWORD error = GetLastError();
        throw PlatformError("Cannot load library \"" + pathUtf8 + "\": " + windows::systemErrorText(error));
    }
    return std::shared_ptr<NativeLibrary>(new NativeLibrary(reinterpret_cast<void*>(handle), pathUtf8));
}

void* NativeLibrary::symbol(const std::string& name) const {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(_handle), name.c_str());
    if (address == nullptr) {
        const DWORD error = GetLastError();
        throw PlatformError("Cannot find export \"" + name + "\" in \"" + _path +
                            "\": " + windows::systemErrorText(error));
    }
    return reinterpret_cast<void*>(address);
}

const char* coreLibraryFileName() {
    return "libcore.dll";
}

}  // namespace platform
