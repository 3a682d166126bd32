#pragma once
// A relay between PostgreSQL clients and the server's Unix socket that can lose an answer: armed,
// it drops the next bytes the server sends and closes both ends, as a connection cut while the
// server commits. The server has done the statement; the client never learns it.

#include <atomic>
#include <string>
#include <thread>

class CutProxy {
public:
    // Listens on DIRECTORY/.s.PGSQL.PORT (libpq: host=DIRECTORY port=PORT) and relays to the
    // server's socket.
    CutProxy(const std::string& serverSocket, const std::string& directory, int port);
    ~CutProxy();
    CutProxy(const CutProxy&) = delete;
    CutProxy& operator=(const CutProxy&) = delete;

    void cutNextAnswer() { armed_ = true; }
    // The connections open now go silent and stay open at both ends, as a network path that
    // drops everything: the server keeps its sessions, the clients hear nothing. New
    // connections are relayed as before.
    void strand();
    int cuts() const { return cuts_; }
    int connections() const { return connections_; }

private:
    void relay();

    std::string serverSocket_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> armed_ = false;
    std::atomic<int> cuts_ = 0;
    std::atomic<int> connections_ = 0;
    std::thread thread_;
};
