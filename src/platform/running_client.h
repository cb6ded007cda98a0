#pragma once

namespace platform {

/// Marks this process, for as long as it runs, as a running client of the current user, so that
/// the setup program and the uninstaller find it by something no title or translation changes:
/// on Windows a named mutex "Local\KevraVPN-<the user's SID>" (the setup program looks for the
/// same name), elsewhere nothing. Made first thing at start, it also covers a copy that has no
/// window yet; the user's SID in its name keeps another user's setup program on the same desktop
/// away from this user's client. Never throws: a client that cannot mark itself still runs.
void markRunningClient() noexcept;

}  // namespace platform
