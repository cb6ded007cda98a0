/*
 * Serves a loopback HTTP proxy: an accept thread hands each admitted client to a detached thread,
 * which reads one request head, connects to the target and copies bytes both ways until the
 * exchange ends. start() fills the shared state before the accept thread exists, and the threads
 * hold that state by shared_ptr, so it can outlive the proxy object. stop() raises a flag, makes
 * an eventfd readable and shuts down the registered sockets, which wakes threads blocked in poll,
 * recv or send. The routing result is only logged; it does not change where a connection goes.
 */
#include "http_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

namespace devcore {

namespace {

// Checked before each read, so the buffer may pass the limit by one read: with exactly 65536 bytes
// held, up to 4096 more are still taken.
constexpr std::size_t maxHeaderBytes = 64 * 1024;
// Each connection costs a thread. Clients beyond this count are closed without a reply.
constexpr int maxConnections = 256;
// Applies to each wait for more header bytes, not to the header as a whole.
constexpr int headerTimeoutMs = 30'000;
// Applies to each address tried: a name with three silent addresses can take 30 s.
constexpr int connectTimeoutMs = 10'000;
// The same idle limit the client's configuration gives the real core (connIdle 300 s).
constexpr int idleTimeoutMs = 300'000;
// How long stop() waits for connection threads before leaving stragglers to end alone.
constexpr auto stopGrace = std::chrono::seconds(2);

std::string errnoText(int error) {
    return std::strerror(error);
}

}  // namespace

/// State shared by the proxy object and its connection threads, which are detached and may
/// outlive a stop by a little (a thread inside getaddrinfo cannot be interrupted).
struct ProxyShared {
    // Guards stopping, active and sockets. The other members are set before the first thread
    // starts and only read afterwards.
    std::mutex mutex;
    std::condition_variable idle;
    bool stopping = false;
    // Raised by the accept loop before the connection's thread exists, so stop() cannot see zero
    // while a thread is about to start.
    int active = 0;
    int listenFd = -1;
    /// Readable once stop begins; every poll() of every thread watches it.
    int wakeFd = -1;
    /// Sockets open right now, so that stop() can shut them down.
    std::set<int> sockets;
    Routes routes;
    // Called from connection threads without the lock, possibly by several at once and shortly
    // after stop(), so the function must tolerate both.
    std::function<void(const std::string&)> log;

    /// Says which outbound the configuration's rules pick for `host`.
    void reportRoute(std::string_view host) const {
        if (log) log("route " + std::string(host) + " -> " + routes.outboundFor(std::string(host)));
    }

    // The last holder closes the wake descriptor. Closing it in stop() could leave a straggling
    // thread polling a number that has since been reused.
    ~ProxyShared() {
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
    }

    /// Takes over a socket; refuses (and closes it) when the proxy is stopping.
    bool adopt(int fd) {
        // Flag test and insertion share one lock with stop(), so a socket is either refused here
        // or found in the set and shut down there.
        std::lock_guard lock(mutex);
        if (stopping) {
            ::close(fd);
            return false;
        }
        sockets.insert(fd);
        return true;
    }

    /// Closed under the lock, so stop() never shuts down a number the kernel has reused.
    void release(int fd) {
        if (fd < 0) {
            return;
        }
        std::lock_guard lock(mutex);
        sockets.erase(fd);
        ::close(fd);
    }

    [[nodiscard]] bool isStopping() {
        std::lock_guard lock(mutex);
        return stopping;
    }
};

namespace {

/// Waits until `fd` is ready for `events`; false on timeout or when the proxy stops.
bool waitFor(ProxyShared& shared, int fd, short events, int timeoutMs) {
    pollfd fds[2] = {{fd, events, 0}, {shared.wakeFd, POLLIN, 0}};
    while (true) {
        // A signal restarts the wait with the full timeout.
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A stop wins even when `fd` became ready at the same moment.
        if (ready <= 0 || (fds[1].revents & POLLIN) != 0) {
            return false;
        }
        // poll() also reports errors and hang-ups without being asked, so true can mean a failed
        // socket; the caller's next call on it tells.
        return true;
    }
}

// Repeats until the kernel has taken everything: if 60 of 100 bytes go out, the next turn sends
// the other 40. Empty data succeeds without a call. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of a SIGPIPE, which by default would end the process.
bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void sendError(int fd, int status, std::string_view reason) {
    // The body includes its newline in Content-Length: "502 Bad Gateway" and the newline make 16.
    const std::string body = std::to_string(status) + " " + std::string(reason) + "\n";
    const std::string response =
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    sendAll(fd, response);
}

/// Opens a TCP connection to host:port with a bounded wait; -1 when that fails.
int connectTo(ProxyShared& shared, const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        return -1;
    }
    int connected = -1;
    // Addresses are tried in the resolver's order until one connects.
    for (addrinfo* candidate = found; candidate != nullptr && connected < 0; candidate = candidate->ai_next) {
        // Non-blocking, so that connect() returns at once and waitFor() can bound the wait and
        // notice a stop.
        const int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                candidate->ai_protocol);
        // A refused socket has already been closed by adopt(). Refusal means the proxy is
        // stopping, so further addresses are pointless.
        if (fd < 0 || !shared.adopt(fd)) {
            break;
        }
        if (::connect(fd, candidate->ai_addr, candidate->ai_addrlen) == 0 ||
            (errno == EINPROGRESS && waitFor(shared, fd, POLLOUT, connectTimeoutMs))) {
            // Writable only means that the attempt is over; a refused connection gets here too.
            // SO_ERROR holds the outcome.
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                // The socket is blocking again by now, as sendAll() would take a full send buffer
                // on a non-blocking one for a failure. It stays registered, and the caller must
                // release() it.
                connected = fd;
                continue;
            }
        }
        shared.release(fd);
    }
    ::freeaddrinfo(found);
    return connected;
}

/// Splits "host:port", "[v6]:port" or "host" (with `defaultPort`).
std::optional<std::pair<std::string, std::string>> splitAuthority(std::string_view authority,
                                                                  std::string_view defaultPort) {
    std::string host;
    std::string port(defaultPort);
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        // For "[::1]:8080" the bracket closes at index 4, so the host is "::1" and the rest is
        // ":8080".
        host = authority.substr(1, close - 1);
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            port = rest.substr(1);
        }
    } else {
        // Without a colon, substr(0, npos) keeps the whole text as host and the default port
        // stands.
        const auto colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
        }
    }
    // At most five digits reach std::stoi, so it can neither throw nor overflow; "65536" passes
    // here and fails the range test below. An empty default port makes an explicit one mandatory.
    const bool numericPort =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (host.empty() || !numericPort || std::stoi(port) == 0 || std::stoi(port) > 65535) {
        return std::nullopt;
    }
    return std::make_pair(host, port);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // The cast matters because std::tolower is undefined for negative char values,
               // which bytes from the network can be.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(b);
           });
}

/// Copies bytes both ways until both directions have ended, the connection sits idle too long,
/// or the proxy stops.
void relay(ProxyShared& shared, int client, int upstream) {
    bool clientOpen = true;
    bool upstreamOpen = true;
    char buffer[16 * 1024];
    while (clientOpen || upstreamOpen) {
        // A direction that has ended is left out (a negative fd), so its hang-up does not wake
        // the poll over and over while the other direction is still going.
        pollfd fds[3] = {{clientOpen ? client : -1, POLLIN, 0},
                         {upstreamOpen ? upstream : -1, POLLIN, 0},
                         {shared.wakeFd, POLLIN, 0}};
        // The idle time covers both directions together: traffic one way keeps a silent other way
        // open.
        const int ready = ::poll(fds, 3, idleTimeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (fds[2].revents & POLLIN) != 0) {
            return;
        }
        for (int side = 0; side < 2; ++side) {
            // Hang-ups and errors also go to recv(), which reports them as 0 or -1.
            if ((fds[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const int from = side == 0 ? client : upstream;
            const int to = side == 0 ? upstream : client;
            const ssize_t received = ::recv(from, buffer, sizeof buffer, 0);
            if (received < 0 && errno == EINTR) {
                continue;
            }
            if (received <= 0) {
                // One direction ended: pass the end on and keep the other direction going.
                ::shutdown(to, SHUT_WR);
                (side == 0 ? clientOpen : upstreamOpen) = false;
                // An orderly end closes just one direction, so a client that has finished sending
                // still gets its response. An error ends both.
                if (received < 0) {
                    return;
                }
                continue;
            }
            // The send blocks, so a slow receiver holds back further reading and at most one
            // buffer of data waits here.
            if (!sendAll(to, std::string_view(buffer, static_cast<std::size_t>(received)))) {
                return;
            }
        }
    }
}

/// Rewrites the header block of an absolute-URI request for the origin server: origin-form
/// request line, no proxy headers, one request per connection.
std::string originRequest(std::string_view method, std::string_view path, std::string_view version,
                          std::string_view authority, std::string_view headerLines) {
    std::string out;
    out.append(method).append(" ").append(path).append(" ").append(version).append("\r\n");
    bool hasHost = false;
    while (!headerLines.empty()) {
        const auto end = headerLines.find("\r\n");
        const std::string_view line = headerLines.substr(0, end);
        headerLines.remove_prefix(end == std::string_view::npos ? headerLines.size() : end + 2);
        if (line.empty()) {
            continue;
        }
        // These headers concern the hop between client and proxy. The "Connection: close" added at
        // the end asks the origin to close after its response, which lets relay() finish.
        if (startsWithNoCase(line, "proxy-connection:") || startsWithNoCase(line, "proxy-authorization:") ||
            startsWithNoCase(line, "connection:") || startsWithNoCase(line, "keep-alive:")) {
            continue;
        }
        hasHost = hasHost || startsWithNoCase(line, "host:");
        out.append(line).append("\r\n");
    }
    // A Host header sent by the client is kept as it is; the URI's authority only fills in for a
    // missing one.
    if (!hasHost) {
        out.append("Host: ").append(authority).append("\r\n");
    }
    out.append("Connection: close\r\n\r\n");
    return out;
}

// Handles a single request and returns without closing `client`; the thread that called it does
// that.
void serve(ProxyShared& shared, int client) {
    std::string received;
    std::size_t headerEnd = std::string::npos;
    char buffer[4096];
    while (headerEnd == std::string::npos) {
        if (received.size() > maxHeaderBytes) {
            sendError(client, 431, "Request Header Fields Too Large");
            return;
        }
        if (!waitFor(shared, client, POLLIN, headerTimeoutMs)) {
            return;
        }
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        received.append(buffer, static_cast<std::size_t>(got));
        // Searches the whole buffer again, so a blank line split across two reads is still found.
        headerEnd = received.find("\r\n\r\n");
    }
    const std::string_view head(received.data(), headerEnd + 2);
    // Bytes read past the head, such as the start of a body. They are gone from the socket, so
    // they must go upstream before relay() takes over.
    const std::string_view leftover(received.data() + headerEnd + 4, received.size() - headerEnd - 4);

    const auto lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const std::string_view headerLines = head.substr(lineEnd + 2);
    const auto firstSpace = requestLine.find(' ');
    // With no first space, npos + 1 wraps to 0 and this search fails as well.
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) {
        sendError(client, 400, "Bad Request");
        return;
    }
    const std::string_view method = requestLine.substr(0, firstSpace);
    const std::string_view target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string_view version = requestLine.substr(secondSpace + 1);

    if (method == "CONNECT") {
        // CONNECT has no default port, so a target without one is refused.
        const auto endpoint = splitAuthority(target, "");
        if (!endpoint) {
            sendError(client, 400, "Bad Request");
            return;
        }
        shared.reportRoute(endpoint->first);
        const int upstream = connectTo(shared, endpoint->first, endpoint->second);
        if (upstream < 0) {
            sendError(client, 502, "Bad Gateway");
            return;
        }
        if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") && sendAll(upstream, leftover)) {
            relay(shared, client, upstream);
        }
        shared.release(upstream);
        return;
    }

    if (!startsWithNoCase(target, "http://")) {
        // Origin-form requests are meant for a web server, and https:// needs CONNECT.
        sendError(client, 400, "Bad Request");
        return;
    }
    const std::string_view rest = target.substr(7);
    const auto pathStart = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, pathStart);
    std::string path = pathStart == std::string_view::npos ? "/" : std::string(rest.substr(pathStart));
    if (path.front() == '?') {
        path.insert(path.begin(), '/');
    }
    const auto endpoint = splitAuthority(authority, "80");
    if (!endpoint || authority.find('@') != std::string_view::npos) {
        sendError(client, 400, "Bad Request");
        return;
    }
    shared.reportRoute(endpoint->first);
    const int upstream = connectTo(shared, endpoint->first, endpoint->second);
    if (upstream < 0) {
        sendError(client, 502, "Bad Gateway");
        return;
    }
    if (sendAll(upstream, originRequest(method, path, version, authority, headerLines)) &&
        sendAll(upstream, leftover)) {
        relay(shared, client, upstream);
    }
    shared.release(upstream);
}

void acceptLoop(const std::shared_ptr<ProxyShared>& shared) {
    while (true) {
        // No timeout: only a stop or a poll failure ends this wait.
        if (!waitFor(*shared, shared->listenFd, POLLIN, -1)) {
            return;
        }
        const int client = ::accept4(shared->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) {
                continue;
            }
            return;
        }
        {
            // Registering and counting under the lock that stop() takes leaves no client that it
            // could miss.
            std::lock_guard lock(shared->mutex);
            if (shared->stopping || shared->active >= maxConnections) {
                ::close(client);
                continue;
            }
            shared->sockets.insert(client);
            ++shared->active;
        }
        // The captured shared_ptr keeps the state alive for this thread. The socket is released
        // before the count drops, so once stop() sees zero the client sockets are closed.
        std::thread([shared, client] {
            serve(*shared, client);
            shared->release(client);
            std::lock_guard lock(shared->mutex);
            --shared->active;
            shared->idle.notify_all();
        }).detach();
    }
}

bool isLoopback(const sockaddr& address) {
    if (address.sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.sa_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
    }
    return false;
}

}  // namespace

// Destroying a std::thread that is still joinable would terminate the process, so the accept
// thread has to be joined first.
HttpProxy::~HttpProxy() {
    stop();
}

void HttpProxy::start(const std::string& host, int port, Routes routes,
                      std::function<void(const std::string&)> log) {
    if (m_shared) {
        throw std::runtime_error("the proxy is already running");
    }
    if (port <= 0 || port > 65535) {
        throw std::runtime_error("inbound port " + std::to_string(port) + " is out of range");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric only, so no name look-up happens and even "localhost" is refused.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string where = host + ":" + std::to_string(port);
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        throw std::runtime_error("cannot listen on " + where + ": not a numeric address");
    }
    if (!isLoopback(*found->ai_addr)) {
        // It forwards to anywhere without asking: on any other address it would be an open proxy.
        ::freeaddrinfo(found);
        throw std::runtime_error("cannot listen on " + where +
                                 ": the development core listens on loopback only");
    }
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0) {
        // Saved first, because the clean-up calls may overwrite errno.
        const int error = errno;
        ::freeaddrinfo(found);
        throw std::runtime_error("cannot listen on " + where + ": " + errnoText(error));
    }
    // Lets a restart bind the port while connections of the previous run are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
        const int error = errno;
        ::close(fd);
        ::freeaddrinfo(found);
        throw std::runtime_error("cannot listen on " + where + ": " + errnoText(error));
    }
    ::freeaddrinfo(found);

    auto shared = std::make_shared<ProxyShared>();
    shared->listenFd = fd;
    shared->routes = std::move(routes);
    shared->log = std::move(log);
    shared->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (shared->wakeFd < 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error("cannot create the stop signal: " + errnoText(error));
    }
    // Set only after the steps that throw above, so a start that fails there leaves running()
    // false and can be retried.
    m_shared = shared;
    m_acceptThread = std::thread([shared] { acceptLoop(shared); });
}

void HttpProxy::stop() {
    if (!m_shared) {
        return;
    }
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        const std::uint64_t one = 1;
        // Left readable for good: every poll() in every thread wakes up and ends its loop.
        [[maybe_unused]] const auto written = ::write(m_shared->wakeFd, &one, sizeof one);
        for (const int fd : m_shared->sockets) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // Joined after the lock is dropped, as the accept loop may need it to finish, and before the
    // listener is closed, as that loop still uses the descriptor. From here on `active` can only
    // fall.
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    ::close(m_shared->listenFd);
    {
        std::unique_lock lock(m_shared->mutex);
        m_shared->idle.wait_for(lock, stopGrace, [this] { return m_shared->active == 0; });
    }
    // Drops this object's reference only; threads that outlast the grace period keep theirs.
    m_shared.reset();
}

}  // namespace devcore
