#pragma once

#include <memory>
#include <string>
#include <utility>

namespace platform {

/// A shared library loaded into this process. It is never unloaded: a library such as the core
/// keeps threads of its own running after our last call into it.
class NativeLibrary {
public:
    /// Loads the library at the UTF-8 path. A path with a folder part names exactly one file
    /// (a relative one is taken from the current folder, never searched for), and on Windows its
    /// own dependencies come only from its folder and the system folder; a bare file name is
    /// left to the system's library search (on Windows only the application's and the system
    /// folder, never the current folder or PATH). Throws PlatformError naming the path and giving
    /// the system's reason when it cannot be loaded.
    [[nodiscard]] static std::shared_ptr<NativeLibrary> open(const std::string& pathUtf8);

    NativeLibrary(const NativeLibrary&) = delete;
    NativeLibrary& operator=(const NativeLibrary&) = delete;
    ~NativeLibrary() = default;

    /// Looks up an export by name, afresh on every call. Throws PlatformError naming the export
    /// and giving the system's reason when it is missing.
    [[nodiscard]] void* symbol(const std::string& name) const;

    /// The path the library was opened from, as given.
    [[nodiscard]] const std::string& path() const { return m_path; }

private:
    NativeLibrary(void* handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}

    void* m_handle;
    std::string m_path;
};

/// At start, before anything is loaded by name: on Windows, libraries the process loads by name
/// (its own imports loaded later, Qt's plugins' dependencies) come only from the application's
/// folder, the system folder and folders added on purpose, never from the current folder or
/// PATH, where anybody could plant a same-named file. Elsewhere nothing. Throws PlatformError
/// when the system refuses.
void restrictLibrarySearch();

/// File name of the core library on this system: "libcore.dll" or "libcore.so".
[[nodiscard]] const char* coreLibraryFileName();

}  // namespace platform
