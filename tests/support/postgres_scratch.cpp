/*
 * Runs a throwaway PostgreSQL cluster through child processes and libpq. Construction starts a
 * helper thread, then finds the binaries, picks the account, makes the directory, runs initdb,
 * sets PGPASSFILE and waits for the server to answer. The server is forked on the helper thread,
 * because its parent-death signal follows the thread that forked it. pid_ is the shared sign of a
 * running server: start() sets it, and stop() or a failed start puts it back to -1. Failures are
 * thrown as std::runtime_error, and those of child processes carry the end of the server's log.
 */
#include "postgres_scratch.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <libpq-fe.h>
#include <memory>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pgtest {

namespace {

using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("PostgreSQL for the tests: " + what);
}

// Two hex digits per byte, so randomHex(16) gives 32 characters. Hex holds no quote, colon or
// backslash, so the result goes into SQL and the colon-separated password file without escaping.
std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (::getrandom(raw.data(), raw.size(), 0) != ssize_t(raw.size())) {
        fail(std::string("getrandom: ") + std::strerror(errno));
    }
    std::string out;
    for (const unsigned char byte : raw) {
        // Two digits and the terminating NUL: byte 10 becomes "0a".
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        out += two;
    }
    return out;
}

// A value of a connection string, quoted.
std::string quoted(const std::string& value) {
    // libpq's own quoting, not SQL's: a quote or backslash gets a backslash before it, so it's
    // becomes 'it\'s'. Spaces and empty values survive because the quotes are always there.
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

// Quoting keeps the name's case, which PostgreSQL would otherwise fold to lower case. An inner
// double quote is doubled: a"b becomes "a""b".
std::string sqlIdentifier(const std::string& name) {
    std::string out = "\"";
    for (const char c : name) {
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return out + "\"";
}

// Only single quotes are doubled. A backslash goes through unchanged, which relies on
// standard_conforming_strings being on, the server's default.
std::string sqlLiteral(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return out + "'";
}

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
    // The mode given to open() counts only when the file is created, and the umask trims it; the
    // fchmod() below sets it exactly, on a rewrite too. This matters for the password file, which
    // libpq ignores if group or others have access.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()) ||
        ::fchmod(fd, mode) != 0) {
        // The error text is taken before close(), which may change errno.
        const std::string why = std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        fail("cannot write " + path + ": " + why);
    }
    ::close(fd);
}

// Binds to port 0, which the zeroed address holds, so that the kernel picks a free port, and reads
// the choice back with getsockname(). The socket is closed again so that the server can bind the
// number itself.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail(std::string("no free loopback port: ") + std::strerror(errno));
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string serverBinaries() {
    const char* given = std::getenv("OSTREL_PG_BINDIR");
    // A variable that is set but empty counts as unset, as with the other settings read from the
    // environment here.
    const std::string bindir = given && *given ? given : "/usr/lib/postgresql/15/bin";
    if (::access((bindir + "/initdb").c_str(), X_OK) != 0 ||
        ::access((bindir + "/postgres").c_str(), X_OK) != 0) {
        fail("no initdb and postgres in " + bindir +
             " (Debian package postgresql-15, which scripts/setup installs; or set "
             "OSTREL_PG_BINDIR)");
    }
    return bindir;
}

} // namespace

// The helper thread starts in the initialiser list. That is sound only while keeper_ is declared
// last in the class, so that the mutex, the condition variable and the flags exist before the
// thread uses them.
PostgresScratch::PostgresScratch(Options options)
    : options_(options), keeper_([this] { keeper(); }) {
    try {
        setUp();
    } catch (...) {
        {
            // The destructor does not run when a constructor throws, so the thread is ended here;
            // destroying a joinable std::thread would terminate the process. quit_ is set under
            // the mutex so that the keeper cannot miss it between testing its condition and going
            // to sleep.
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        keeper_.join();
        throw;
    }
}

void PostgresScratch::keeper() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // task_ stays set after it has run, until onKeeper() clears it, so taskDone_ is what keeps
        // a task from running twice.
        wake_.wait(lock, [this] { return quit_ || (task_ && !taskDone_); });
        if (quit_) {
            return;
        }
        // The task runs with mutex_ held, so it must not lock mutex_ or call onKeeper() itself.
        task_();
        taskDone_ = true;
        wake_.notify_all();
    }
}

// Hands one task to the keeper and blocks until it is done. Because of that wait, the wrapper may
// capture `task` and `failure` by reference.
void PostgresScratch::onKeeper(const std::function<void()>& task) {
    std::exception_ptr failure;
    std::unique_lock lock(mutex_);
    task_ = [&] {
        try {
            task();
        } catch (...) {
            // An exception that left the keeper's thread function would terminate the process, so
            // it is carried over and rethrown in the caller's thread.
            failure = std::current_exception();
        }
    };
    taskDone_ = false;
    wake_.notify_all();
    // Waiting releases the mutex, which lets the keeper wake and take the task.
    wake_.wait(lock, [this] { return taskDone_; });
    task_ = nullptr;
    lock.unlock();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void PostgresScratch::setUp() {
    bindir_ = serverBinaries();
    if (::geteuid() == 0) {
        const char* given = std::getenv("OSTREL_PG_USER");
        const std::string user = given && *given ? given : "nobody";
        const passwd* account = ::getpwnam(user.c_str());
        // An account with uid 0 is as useless as a missing one, whatever its name, since the
        // server would still be root.
        if (!account || account->pw_uid == 0) {
            fail("PostgreSQL refuses to run as root, and there is no unprivileged user '" + user +
                 "' to run it as (set OSTREL_PG_USER)");
        }
        uid_ = account->pw_uid;
        gid_ = account->pw_gid;
        switchUser_ = true;
    } else {
        uid_ = ::geteuid();
        gid_ = ::getegid();
    }

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ostrel-pg-XXXXXX";
    // mkdtemp() replaces the X's in place, so `pattern` holds the real path afterwards. The
    // directory is made with mode 0700.
    if (!::mkdtemp(pattern.data())) {
        fail("cannot make a directory " + pattern + ": " + std::strerror(errno));
    }
    root_ = pattern;
    dataDir_ = root_ + "/data";
    socketDir_ = root_ + "/socket";
    logFile_ = root_ + "/server.log";
    passFile_ = root_ + "/pgpass";
    try {
        if (::mkdir(socketDir_.c_str(), 0700) != 0) {
            fail("cannot make " + socketDir_ + ": " + std::strerror(errno));
        }
        // Root made both directories with access for their owner alone, so without the change of
        // owner the server's user could not enter them.
        if (switchUser_ && (::chown(root_.c_str(), uid_, gid_) != 0 ||
                            ::chown(socketDir_.c_str(), uid_, gid_) != 0)) {
            fail("cannot give " + root_ + " to the server's user: " + std::strerror(errno));
        }
        // The superuser's password reaches initdb through a file, which keeps it off the command
        // line. initdb runs as the server's user, so that user must own the file; it is deleted
        // once initdb is done.
        const std::string adminPassword = randomHex(16);
        passwords_.emplace_back(ADMIN, adminPassword);
        const std::string pwfile = root_ + "/admin-password";
        writeFile(pwfile, adminPassword + "\n", 0600);
        if (switchUser_ && ::chown(pwfile.c_str(), uid_, gid_) != 0) {
            fail("cannot give " + pwfile + " to the server's user: " + std::strerror(errno));
        }
        std::vector<std::string> initdb = {bindir_ + "/initdb",
                                           "-D",
                                           dataDir_,
                                           "-U",
                                           ADMIN,
                                           "--pwfile=" + pwfile,
                                           "--auth-local=scram-sha-256",
                                           "--auth-host=scram-sha-256",
                                           "-E",
                                           "UTF8",
                                           "--locale=C",
                                           "--no-instructions"};
        if (!options_.durable) {
            initdb.push_back("--no-sync");
        }
        run(initdb, "initdb");
        ::unlink(pwfile.c_str());

        // Unset and empty are remembered apart, so that the destructor can put back exactly what
        // was there.
        const char* oldPassFile = std::getenv("PGPASSFILE");
        hadPassFile_ = oldPassFile != nullptr;
        oldPassFile_ = oldPassFile ? oldPassFile : "";
        writePassFile();
        ::setenv("PGPASSFILE", passFile_.c_str(), 1);
        // Without TCP, port_ keeps its default of 5432. There it only names the socket file in
        // this object's own directory, so several clusters can use the same number side by side.
        if (options_.tcp) {
            // One number names both the loopback port and the socket.
            tcpPort_ = port_ = freeLoopbackPort();
        }
        start();
    } catch (...) {
        if (pid_ > 0) {
            stop(Stop::Immediate);
        }
        // The error_code overload does not throw on a file system error, so the exception being
        // handled reaches the constructor, which then ends the keeper.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        throw;
    }
}

// The server is stopped before the keeper ends, since the end of that thread would itself send the
// server SIGQUIT. The directory goes last, when no server uses it any more.
PostgresScratch::~PostgresScratch() {
    if (pid_ > 0) {
        stop(Stop::Immediate);
    }
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    keeper_.join();
    if (hadPassFile_) {
        ::setenv("PGPASSFILE", oldPassFile_.c_str(), 1);
    } else {
        ::unsetenv("PGPASSFILE");
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

// Rewrites the whole file from passwords_. The fields are host, port, database, role and password;
// the three wildcards let one line serve the socket, the loopback port and every database.
void PostgresScratch::writePassFile() const {
    std::string text;
    for (const auto& [role, password] : passwords_) {
        text += "*:*:*:" + role + ":" + password + "\n";
    }
    writeFile(passFile_, text, 0600);
}

std::string PostgresScratch::conninfo(const std::string& database, const std::string& user,
                                      bool tcp) const {
    if (tcp && !tcpPort_) {
        fail("the server was started without a loopback port");
    }
    // libpq takes a host that begins with a slash as the directory of a Unix socket, so both kinds
    // of connection use the same keyword.
    return "host=" + quoted(tcp ? std::string("127.0.0.1") : socketDir_) +
           " port=" + std::to_string(tcp ? tcpPort_ : port_) + " dbname=" + quoted(database) +
           " user=" + quoted(user);
}

pid_t PostgresScratch::spawn(const std::vector<std::string>& argv, bool server) const {
    // Everything the child needs is made before fork(): the parent may have threads.
    std::vector<char*> args;
    // The pointers refer to the caller's strings, so argv must stay unchanged until the fork.
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // The child gets just these variables and inherits none, so the caller's locale, time zone and
    // PG* settings do not reach initdb or the server.
    std::vector<std::string> environment = {"LC_ALL=C", "PATH=/usr/bin:/bin", "TZ=UTC"};
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    // Appending keeps the output of initdb and of each server start in one log. It is opened
    // before the fork, so the child needs no rights to the file after changing user. The
    // close-on-exec flag does not carry over to the copies that dup2() makes.
    const int log = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || null < 0) {
        fail("cannot open " + logFile_ + ": " + std::strerror(errno));
    }
    // Taken before the fork so that the child can compare it with getppid(): if the parent died
    // before prctl() took effect, no signal would ever come, and the child must exit by itself.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(null, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::close_range(3, ~0U, 0);
        // Groups go first and the uid last, since after setuid() the process may no longer change
        // its groups. All of this comes before prctl(), because Linux clears the parent-death
        // signal when the credentials change.
        if (switchUser_ &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)) {
            static const char message[] = "cannot switch to the server's user\n";
            [[maybe_unused]] const ssize_t n = ::write(2, message, sizeof message - 1);
            ::_exit(126);
        }
        // A server outlives no test: it goes down when the process that started it ends.
        if (server && (::prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || ::getppid() != parent)) {
            ::_exit(126);
        }
        // The inherited working directory may be closed to the server's user; root_ belongs to it.
        if (::chdir(root_.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    // Saved because the close() calls may overwrite errno before the result of fork() is checked.
    const int forkError = errno;
    ::close(log);
    ::close(null);
    if (pid < 0) {
        fail(std::string("fork: ") + std::strerror(forkError));
    }
    // Returned without waiting. A failed execve() shows only later, as exit status 127 when the
    // caller reaps the child.
    return pid;
}

void PostgresScratch::run(const std::vector<std::string>& argv, const std::string& what) const {
    const pid_t pid = spawn(argv, false);
    int status = 0;
    // A signal handler may interrupt the wait, which is then simply repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail(what + " failed:\n" + logTail());
    }
}

void PostgresScratch::start() {
    if (pid_ > 0) {
        return;
    }
    std::vector<std::string> argv = {
        bindir_ + "/postgres", "-D", dataDir_, "-k", socketDir_, "-p", std::to_string(port_), "-c",
        std::string("listen_addresses=") + (tcpPort_ ? "127.0.0.1" : ""), "-c",
        std::string("fsync=") + (options_.durable ? "on" : "off"), "-c",
        std::string("full_page_writes=") + (options_.durable ? "on" : "off"), "-c",
        "max_connections=120", "-c", "unix_socket_permissions=0700", "-c",
        // Files in the data directory: a guest system may have no /dev/shm.
        "dynamic_shared_memory_type=mmap"};
    // After a stop() this starts a new server on the same data directory and port, so earlier
    // connection strings stay good.
    onKeeper([&] { pid_ = spawn(argv, true); });
    const std::string ping = conninfo("postgres");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        int status = 0;
        // Checked before each ping, so a server that exits at once is reported at once and not
        // after 60 s. waitpid() has reaped the child by then, so pid_ is cleared to keep stop()
        // from signalling a number the system may reuse.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            fail("the server did not start:\n" + logTail());
        }
        // PQping() needs no valid password or role; it tells only whether the server accepts
        // connections.
        if (PQping(ping.c_str()) == PQPING_OK) {
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            stop(Stop::Immediate);
            fail("the server did not accept connections within 60 s:\n" + logTail());
        }
        std::this_thread::sleep_for(10ms);
    }
}

void PostgresScratch::stop(Stop how) {
    // Also a guard for kill(), which would take -1 to mean every process the caller may signal.
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, how == Stop::Fast ? SIGINT : SIGQUIT);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int status = 0;
    // Zero means the child is still running; the call that returns its pid has also reaped it.
    // After 60 s SIGKILL follows, with a blocking wait so that no zombie stays behind.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    pid_ = -1;
}

std::string PostgresScratch::logTail() const {
    std::ifstream in(logFile_);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    // Keeps the last 4000 bytes: of a log of 10000, those from offset 6000 on.
    return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

std::vector<std::vector<std::string>> PostgresScratch::query(const std::string& database,
                                                             const std::string& sql) const {
    // Each call opens a connection of its own as the superuser, with the password found through
    // PGPASSFILE. The unique_ptr closes it when fail() throws, too.
    const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo(database).c_str()),
                                                            PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        fail("cannot connect to " + database + ": " + PQerrorMessage(conn.get()));
    }
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()),
                                                               PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    // A command without rows, such as CREATE ROLE, counts as success and gives an empty vector.
    // Any other status throws, that of an empty query included.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        fail(sql + ": " + PQresultErrorMessage(result.get()));
    }
    std::vector<std::vector<std::string>> rows;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        std::vector<std::string> values;
        for (int column = 0; column < PQnfields(result.get()); ++column) {
            // PQgetvalue() gives an empty string for SQL NULL, so callers cannot tell the two
            // apart.
            values.emplace_back(PQgetvalue(result.get(), row, column));
        }
        rows.push_back(std::move(values));
    }
    return rows;
}

void PostgresScratch::createRole(const std::string& name) {
    const std::string password = randomHex(16);
    query("postgres",
          "CREATE ROLE " + sqlIdentifier(name) + " LOGIN PASSWORD " + sqlLiteral(password));
    // Recorded only after the server has accepted the role, so a failed CREATE ROLE leaves the
    // password file as it was.
    passwords_.emplace_back(name, password);
    writePassFile();
}

void PostgresScratch::createDatabase(const std::string& name, const std::string& owner,
                                     const std::string& encoding) {
    // template0 is the template that allows an encoding and locale other than its own, and the C
    // locale goes with any encoding.
    query("postgres", "CREATE DATABASE " + sqlIdentifier(name) + " OWNER " + sqlIdentifier(owner) +
                          " ENCODING " + sqlLiteral(encoding) +
                          " TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'");
}

int PostgresScratch::terminateSessions(const std::string& applicationNameLike) const {
    // The query leaves out its own session. The count is of sessions that were sent the signal;
    // they may take a moment longer to disappear.
    const auto rows =
        query("postgres", "SELECT count(*) FROM pg_stat_activity WHERE application_name LIKE " +
                              sqlLiteral(applicationNameLike) +
                              " AND pid <> pg_backend_pid() AND pg_terminate_backend(pid)");
    return std::stoi(rows.at(0).at(0));
}

} // namespace pgtest
