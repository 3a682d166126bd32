/*
 * Relays bytes between clients and the server on one thread, which polls a wake pipe, the
 * listening socket and both ends of every live pair. The constructor opens the listener and the
 * pipe before starting the thread; strand() and the destructor then steer it with single bytes,
 * "s" and "q", through the pipe. The lists of connections are local to the thread and need no
 * lock, while the arming flag and the counters are atomic because callers touch them too.
 */
#include "cut_proxy.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL, which the copy below includes: with
    // Linux's 108-byte sun_path, 107 characters is the longest.
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// write may take only part of the data, so this goes on until all of it is out; an interrupted
// call is repeated.
bool writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::size_t(size));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

CutProxy::CutProxy(const std::string& serverSocket, const std::string& directory, int port)
    : serverSocket_(serverSocket) {
    const std::string path = directory + "/.s.PGSQL." + std::to_string(port);
    const sockaddr_un address = socketAddress(path);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(path.c_str());
    // bind refuses a path that exists, hence the unlink of a leftover socket file just before.
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("the relay cannot listen on " + path + ": " +
                                 std::strerror(errno));
    }
    thread_ = std::thread([this] { relay(); });
}

// Returns without waiting for the relay to act on the byte.
void CutProxy::strand() {
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], "s", 1);
}

CutProxy::~CutProxy() {
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], "q", 1);
    // Joined before the descriptors are closed, since the thread polls them until it ends.
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void CutProxy::relay() {
    std::vector<std::pair<int, int>> pairs;    // client, server
    std::vector<std::pair<int, int>> stranded; // open, no longer relayed
    for (;;) {
        // Pair i sits at 2 + 2i (client) and 3 + 2i (server): pair 1 at 4 and 5.
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto& [client, server] : pairs) {
            fds.push_back({client, POLLIN, 0});
            fds.push_back({server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents) {
            char command = 'q';
            if (::read(wake_[0], &command, 1) != 1 || command == 'q') {
                break;
            }
            stranded.insert(stranded.end(), pairs.begin(), pairs.end());
            pairs.clear();
            // fds still describes the pairs just set aside, so polling starts over.
            continue;
        }
        std::vector<std::pair<int, int>> kept;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const auto [client, server] = pairs[i];
            bool open = true;
            for (const bool fromServer : {false, true}) {
                const pollfd& ready = fds[2 + 2 * i + (fromServer ? 1 : 0)];
                // Hang-ups and errors count as ready too: the read then returns 0 or fails, which
                // ends the pair.
                if (!open || !ready.revents) {
                    continue;
                }
                char buffer[16384];
                const ssize_t n = ::read(fromServer ? server : client, buffer, sizeof buffer);
                if (n <= 0) {
                    open = false;
                } else if (fromServer && armed_.exchange(false)) {
                    // The exchange disarms as it tests, so one arming cuts one answer. It is
                    // counted before the sockets close, so a client that sees the cut finds it in
                    // cuts().
                    ++cuts_;
                    open = false;
                } else {
                    open = writeAll(fromServer ? client : server, buffer, n);
                }
            }
            if (open) {
                kept.emplace_back(client, server);
            } else {
                ::close(client);
                ::close(server);
            }
        }
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_un address = socketAddress(serverSocket_);
            if (client >= 0 && server >= 0 &&
                ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                    0) {
                // Goes into kept, not pairs, and is polled from the next round.
                kept.emplace_back(client, server);
                ++connections_;
            } else {
                ::close(client);
                ::close(server);
            }
        }
        pairs = std::move(kept);
    }
    // Stranded connections are closed only here, when the relay ends.
    pairs.insert(pairs.end(), stranded.begin(), stranded.end());
    for (const auto& [client, server] : pairs) {
        ::close(client);
        ::close(server);
    }
}
