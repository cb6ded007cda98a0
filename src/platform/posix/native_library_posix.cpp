#include "platform/native_library.h"

#include "platform/platform_error.h"

#include <dlfcn.h>

namespace platform {
namespace {

std::string lastDlError(const char* fallback) {
    const char* reason = dlerror();
    return reason != nullptr ? reason : fallback;
}

}  // namespace

std::shared_ptr<NativeLibrary> NativeLibrary::open(const std::string& pathUtf8) {
    // Resolve everything now, so a broken library fails here and not in the middle of a call.
    void* handle = dlopen(pathUtf8.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        throw PlatformError("Cannot load library \"" + pathUtf8 + "\": " + lastDlError("unknown error"));
    }
    return std::shared_ptr<NativeLibrary>(new NativeLibrary(handle, pathUtf8));
}

void* NativeLibrary::symbol(const std::string& name) const {
    dlerror();  // clear any earlier error, so a null result is judged by this look-up alone
    void* address = dlsym(m_handle, name.c_str());
    if (address == nullptr) {
        throw PlatformError("Cannot find export \"" + name + "\" in \"" + m_path +
                            "\": " + lastDlError("it resolves to a null address"));
    }
    return address;
}

const char* coreLibraryFileName() {
    return "libcore.so";
}

void restrictLibrarySearch() {}

}  // namespace platform
