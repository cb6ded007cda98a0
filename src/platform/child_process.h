#pragma once

#include <cstdint>
#include <string>

namespace platform {

/// The full path of the system's own Windows PowerShell (in the system folder,
/// `WindowsPowerShell\v1.0\powershell.exe`), in UTF-8, so that it is never searched for along
/// PATH, which may hold relative or writable folders. Empty on systems that keep no PowerShell at
/// a fixed place: the caller then looks on the search path. Throws PlatformError when the system
/// folder cannot be read.
[[nodiscard]] std::string systemPowershellPath();

/// Whether children must be created suspended and handed to adoptSuspendedChild (Windows).
[[nodiscard]] bool childrenStartSuspended();

/// Makes the suspended child `processId` end when this process ends, however it ends (a
/// crash or a kill included), and then lets it run. On Windows it joins a job object that is
/// created once and closed only by the system when this process goes, with
/// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE; it joins before its first instruction runs, so no part
/// of it can outlive us. Elsewhere nothing: there the child arranges it itself before its
/// program starts (endWithParent). Throws PlatformError when the child cannot be tied; it is
/// then still suspended, and the caller ends it.
void adoptSuspendedChild(std::uint32_t processId);

#ifndef _WIN32
/// For the child between fork and exec: the system kills it when the process `parentId` (its
/// parent) ends. Only calls that are safe in a forked child of a threaded process.
void endWithParent(int parentId) noexcept;
#endif

}  // namespace platform
