// The user's identity as the single-instance socket uses it: its name and the peer check.
#include "platform/user_identity.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

TEST(UserIdentity, NamesTheCurrentUser) {
    const std::string id = platform::currentUserId();
#ifdef _WIN32
    // A Windows security identifier in text form starts with this prefix; the rest differs between
    // accounts, so it is left open.
    EXPECT_EQ(id.rfind("S-1-", 0), 0u) << id;
#else
    EXPECT_EQ(id, std::to_string(geteuid()));
#endif
}

TEST(UserIdentity, APeerOfTheSameUserIsRecognised) {
#ifdef _WIN32
    // The process id in the name keeps test runs at the same time from meeting on one pipe.
    const std::wstring name =
        L"\\\\.\\pipe\\kevra-user-identity-test-" + std::to_wstring(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // Opening the name connects to the waiting pipe instance. This process holds both ends, so the
    // peer is the current user by construction.
    HANDLE client =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(platform::localPeerIsCurrentUser(reinterpret_cast<std::intptr_t>(server)));
    CloseHandle(client);
    CloseHandle(server);
#else
    int pair[2] = {-1, -1};
    // Both ends belong to this process, so either one has the current user as its peer.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(platform::localPeerIsCurrentUser(pair[0]));
    close(pair[0]);
    close(pair[1]);
#endif
}

TEST(UserIdentity, WhatIsNoConnectedSocketVouchesForNobody) {
#ifdef _WIN32
    EXPECT_FALSE(platform::localPeerIsCurrentUser(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)));
    EXPECT_FALSE(platform::localPeerIsCurrentUser(0));
#else
    EXPECT_FALSE(platform::localPeerIsCurrentUser(-1));
    // A descriptor that is no socket at all.
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeEnds), 0);
    // The descriptor is open and valid, but a pipe has no socket peer to ask about; the answer
    // must be false, not an exception.
    EXPECT_FALSE(platform::localPeerIsCurrentUser(pipeEnds[0]));
    close(pipeEnds[0]);
    close(pipeEnds[1]);
#endif
}
