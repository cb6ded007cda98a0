#include "platform/local_port.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace platform {

namespace {

/// A listening socket of /proc/net/tcp or tcp6: its owner's user id and its inode.
struct Listener {
    unsigned long uid = 0;
    std::string inode;
};

constexpr std::string_view kListenState = "0A";

/// The listeners on `port` in one of the kernel's socket tables. Each line after the header
/// reads "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...", the
/// local address as hexadecimal "ADDRESS:PORT".
std::vector<Listener> listenersIn(const char* table, int port) {
    std::vector<Listener> found;
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        if (state != kListenState) continue;
        const auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        unsigned int localPort = 0;
        const char* begin = local.data() + colon + 1;
        const char* end = local.data() + local.size();
        if (std::from_chars(begin, end, localPort, 16).ec != std::errc() ||
            localPort != static_cast<unsigned>(port))
            continue;
        found.push_back({std::strtoul(uid.c_str(), nullptr, 10), inode});
    }
    return found;
}

std::string readFirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string linkTarget(const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0) return {};
    target.resize(static_cast<std::size_t>(length));
    return target;
}

/// The name a process was started under. The kernel keeps 15 characters of it; a longer one is
/// taken whole from the program's file when that starts the same way.
std::string programNameOf(const std::string& pid) {
    std::string name = readFirstLine("/proc/" + pid + "/comm");
    if (name.size() >= 15) {
        std::string executable = linkTarget("/proc/" + pid + "/exe");
        const auto slash = executable.rfind('/');
        if (slash != std::string::npos) executable.erase(0, slash + 1);
        if (executable.starts_with(name)) name = executable;
    }
    return name;
}

/// The real user id of a process, from its status file; nothing when it cannot be read.
std::optional<unsigned long> userOf(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(file, line)) {
        if (line.starts_with("Uid:")) return std::strtoul(line.c_str() + 4, nullptr, 10);
    }
    return std::nullopt;
}

std::vector<std::string> processIds() {
    std::vector<std::string> ids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return ids;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string_view name = entry->d_name;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos)
            ids.emplace_back(name);
    }
    ::closedir(proc);
    return ids;
}

/// The process holding the socket `inode` open, among those whose descriptors this user may read.
std::optional<std::string> ownerOfSocket(const std::vector<std::string>& pids, const std::string& inode) {
    const std::string wanted = "socket:[" + inode + "]";
    for (const std::string& pid : pids) {
        const std::string folder = "/proc/" + pid + "/fd";
        DIR* descriptors = ::opendir(folder.c_str());
        if (!descriptors) continue;
        bool holds = false;
        while (const dirent* entry = ::readdir(descriptors)) {
            if (entry->d_name[0] == '.') continue;
            if (linkTarget(folder + "/" + entry->d_name) == wanted) {
                holds = true;
                break;
            }
        }
        ::closedir(descriptors);
        if (holds) return pid;
    }
    return std::nullopt;
}

}  // namespace

bool canListenOnLoopback(int port) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return true;  // the core will tell what is wrong
    // As the core's own listener does: connections of an earlier run still winding down do not
    // keep a new listener out, only a listener does.
    const int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      ::listen(descriptor, 1) == 0;
    ::close(descriptor);
    return free;
}

std::optional<PortHolder> findPortHolder(int port, const std::string& clientProgramName) {
    try {
        std::vector<Listener> listeners = listenersIn("/proc/net/tcp", port);
        for (Listener& listener : listenersIn("/proc/net/tcp6", port))
            listeners.push_back(std::move(listener));
        if (listeners.empty()) return std::nullopt;

        const std::vector<std::string> pids = processIds();
        const unsigned long me = ::getuid();
        const std::string self = std::to_string(::getpid());
        for (const Listener& listener : listeners) {
            if (const auto pid = ownerOfSocket(pids, listener.inode)) {
                PortHolder holder;
                holder.programName = programNameOf(*pid);
                holder.processId = std::stoul(*pid);
                holder.thisProcess = *pid == self;
                holder.otherUsersClient = listener.uid != me && !clientProgramName.empty() &&
                                          holder.programName == clientProgramName;
                return holder;
            }
        }
        // Another user's descriptors are closed to us; the table still names the owner, and a
        // copy of this client among that user's processes says whose listener it most likely is.
        for (const Listener& listener : listeners) {
            if (listener.uid == me || clientProgramName.empty()) continue;
            for (const std::string& pid : pids) {
                if (userOf(pid) == listener.uid && programNameOf(pid) == clientProgramName) {
                    PortHolder holder;
                    holder.programName = clientProgramName;
                    holder.otherUsersClient = true;
                    return holder;
                }
            }
        }
        return PortHolder{};
    } catch (...) {
        return PortHolder{};
    }
}

std::string ownProgramName() {
    return programNameOf(std::to_string(::getpid()));
}

}  // namespace platform
