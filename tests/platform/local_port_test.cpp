#include "platform/local_port.h"

#include "helper_process.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#endif

namespace {

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket socket) {
    closesocket(socket);
}
#else
using Socket = int;
const Socket kNoSocket = -1;
void closeSocket(Socket socket) {
    close(socket);
}
#endif

/// A TCP socket of this process bound to a port of 127.0.0.1 that the system picks, listening
/// or only bound.
class LocalSocket {
public:
    explicit LocalSocket(bool listening) {
#ifdef _WIN32
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
        using Length = int;
#else
        using Length = socklen_t;
#endif
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        if (m_socket == kNoSocket) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Length length = sizeof address;
        if (bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            (listening && listen(m_socket, 4) != 0) ||
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~LocalSocket() {
        release();
    }
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;

    [[nodiscard]] int port() const {
        return m_port;
    }
    void release() {
        if (m_socket != kNoSocket) closeSocket(m_socket);
        m_socket = kNoSocket;
    }

private:
    Socket m_socket = kNoSocket;
    int m_port = 0;
};

/// Wine (8.0) lists the listeners with no owner (process 0): the holder is then named by nobody,
/// which is what the client must make of it, never a wrong name. Windows and Linux name it.
bool systemHidesOwners(const platform::PortHolder& holder) {
    if (holder.processId != 0) return false;
    EXPECT_TRUE(holder.programName.empty());
    EXPECT_FALSE(holder.thisProcess);
    EXPECT_FALSE(holder.otherUsersClient);
    return true;
}

#ifdef _WIN32
#define KEVRA_ROLE(name) L##name
const std::string kHelperName = "kevra_child_process_helper.exe";
#else
#define KEVRA_ROLE(name) name
const std::string kHelperName = "kevra_child_process_helper";
#endif

TEST(LocalPort, APortNobodyHoldsIsFreeAndHasNoHolder) {
    LocalSocket probe(true);
    ASSERT_NE(probe.port(), 0);
    const int port = probe.port();
    probe.release();
    EXPECT_TRUE(platform::canListenOnLoopback(port));
    EXPECT_FALSE(platform::findPortHolder(port, platform::ownProgramName()).has_value());
}

TEST(LocalPort, AListenerOfThisProcessHoldsItsPort) {
    const LocalSocket listener(true);
    ASSERT_NE(listener.port(), 0);
    EXPECT_FALSE(platform::canListenOnLoopback(listener.port()));
    const std::optional<platform::PortHolder> holder =
        platform::findPortHolder(listener.port(), "some-other-client");
    ASSERT_TRUE(holder.has_value());
    if (systemHidesOwners(*holder)) return;
    EXPECT_TRUE(holder->thisProcess) << "held by process " << holder->processId;
    EXPECT_FALSE(holder->otherUsersClient);
    EXPECT_EQ(holder->programName, platform::ownProgramName());
    EXPECT_FALSE(holder->programName.empty());
}

TEST(LocalPort, AnotherProgramHoldingThePortIsNamed) {
    Helper holderProcess(KEVRA_ROLE("listen"));
    ASSERT_TRUE(holderProcess.started());
    const std::string line = holderProcess.line();
    ASSERT_FALSE(line.empty()) << "the helper did not start listening";
    const int port = std::stoi(line);
    EXPECT_FALSE(platform::canListenOnLoopback(port));
    const std::optional<platform::PortHolder> holder =
        platform::findPortHolder(port, platform::ownProgramName());
    ASSERT_TRUE(holder.has_value());
    if (systemHidesOwners(*holder)) return;
    EXPECT_EQ(holder->programName, kHelperName);
    EXPECT_FALSE(holder->thisProcess);
    // Run by this very user, so not another user's copy of the client, even under its name.
    EXPECT_FALSE(platform::findPortHolder(port, kHelperName)->otherUsersClient);
}

TEST(LocalPort, OnlyAListenerHoldsAPort) {
    // A socket that is only bound (a client's, say) is no listener: the holder is looked for
    // among listeners alone, so it never names a program that merely connected from that port.
    const LocalSocket bound(false);
    ASSERT_NE(bound.port(), 0);
    EXPECT_FALSE(platform::findPortHolder(bound.port(), platform::ownProgramName()).has_value());
}

#ifndef _WIN32
TEST(LocalPort, AnotherUsersCopyOfTheClientIsToldApart) {
    // The holder runs as another user (nobody), which only root can arrange.
    if (geteuid() != 0) GTEST_SKIP() << "running a program as another user needs root";
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        constexpr uid_t nobody = 65534;
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(126);
        execl(kevraChildProcessHelper, kevraChildProcessHelper, "listen", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string line;
    char c = 0;
    while (read(pipeEnds[0], &c, 1) == 1 && c != '\n') line += c;
    close(pipeEnds[0]);
    const bool listening = !line.empty();
    int port = listening ? std::stoi(line) : 0;

    std::optional<platform::PortHolder> asClient;
    std::optional<platform::PortHolder> asOtherProgram;
    if (listening) {
        asClient = platform::findPortHolder(port, kHelperName);
        asOtherProgram = platform::findPortHolder(port, "kevra-vpn");
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    ASSERT_TRUE(listening) << "the helper did not listen as another user";
    ASSERT_TRUE(asClient.has_value());
    EXPECT_EQ(asClient->programName, kHelperName);
    EXPECT_TRUE(asClient->otherUsersClient);
    // Another user's program of another name is just another program.
    ASSERT_TRUE(asOtherProgram.has_value());
    EXPECT_FALSE(asOtherProgram->otherUsersClient);
}
#endif

}  // namespace
