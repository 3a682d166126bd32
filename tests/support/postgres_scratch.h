#pragma once
// A PostgreSQL server of the tests' own: a new cluster in a temporary directory, on a private
// Unix socket (and, if asked, a loopback port), with password authentication, stopped and removed
// when the object goes. PostgreSQL refuses to run as root, so under root (as in CI) the server
// runs as an unprivileged user ("nobody", or OSTREL_PG_USER), which owns the directory.
//
// The roles' passwords are written to a password file of the harness's own, named by PGPASSFILE
// in this process's environment (and so in its children's) while the object lives: connection
// strings carry no password, as the ledger requires. No Qt: the benchmarks use it too, and so
// can a guest system with the server's binaries (OSTREL_PG_BINDIR, default
// /usr/lib/postgresql/15/bin) and a passwd entry for the user.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace pgtest {

class PostgresScratch {
public:
    struct Options {
        bool durable = false; // fsync on, as a production server runs; off makes tests faster
        bool tcp = false;     // listen on a loopback port as well
    };
    enum class Stop {
        Fast,      // SIGINT: sessions are ended, the server shuts down cleanly
        Immediate, // SIGQUIT: as if the server died; recovery at the next start
    };

    static constexpr const char* ADMIN = "ledger_admin"; // the cluster's superuser

    PostgresScratch() : PostgresScratch(Options{}) {}
    explicit PostgresScratch(Options options); // initdb and start; throws std::runtime_error
    ~PostgresScratch();
    PostgresScratch(const PostgresScratch&) = delete;
    PostgresScratch& operator=(const PostgresScratch&) = delete;

    // "host=SOCKETDIR port=N dbname=D user=U"; over the loopback port with `tcp`.
    std::string conninfo(const std::string& database, const std::string& user = ADMIN,
                         bool tcp = false) const;
    const std::string& socketDir() const { return socketDir_; }
    int port() const { return port_; }
    int tcpPort() const { return tcpPort_; }
    const std::string& passFile() const { return passFile_; }
    const std::string& directory() const { return root_; }

    // A login role with a password of its own (written to the password file).
    void createRole(const std::string& name);
    void createDatabase(const std::string& name, const std::string& owner = ADMIN,
                        const std::string& encoding = "UTF8");
    // Runs `sql` as the superuser in `database`; the rows of its last result, as text.
    std::vector<std::vector<std::string>> query(const std::string& database,
                                                const std::string& sql) const;
    // Ends the sessions whose application_name matches the LIKE pattern; how many.
    int terminateSessions(const std::string& applicationNameLike) const;

    void stop(Stop how = Stop::Fast);
    void start();
    bool running() const { return pid_ > 0; }
    // The end of the server's log, for a failure's message.
    std::string logTail() const;

private:
    void run(const std::vector<std::string>& argv, const std::string& what) const;
    pid_t spawn(const std::vector<std::string>& argv, bool server) const;
    // Runs `task` on the harness's own thread. The server goes down when the thread that started
    // it ends (its parent-death signal), so every server is started from one thread that lives as
    // long as the harness, whichever thread calls start().
    void onKeeper(const std::function<void()>& task);
    void keeper();
    void writePassFile() const;
    void setUp();

    Options options_;
    std::string bindir_;
    std::string root_;
    std::string dataDir_;
    std::string socketDir_;
    std::string logFile_;
    std::string passFile_;
    std::string oldPassFile_;
    bool hadPassFile_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool switchUser_ = false;
    int port_ = 5432;
    int tcpPort_ = 0;
    pid_t pid_ = -1;
    std::vector<std::pair<std::string, std::string>> passwords_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> task_;
    bool taskDone_ = false;
    bool quit_ = false;
    std::thread keeper_;
};

} // namespace pgtest
