/*
 * Runs a throwaway PostgreSQL server in its own folder under /tmp: initdb fills the data
 * directory, postgres serves it through a Unix socket in the same folder, and PQping() tells when
 * it is ready. The constructor's startup steps and the destructor both clean up through stop(),
 * which uses pid_ and dir_ to know what is left to release. url() builds every connection string
 * from dir_, so the strings are useless once the cluster is gone. createDatabase() gives each
 * caller a new database, and shared() offers one cluster to the whole process.
 */
#include "tests/support/PostgresCluster.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantorel::testing {

namespace fs = std::filesystem;

namespace {

// Used as both user and group id. PostgreSQL refuses to run as root, so under root the children
// switch to it.
constexpr uid_t nobody = 65534;
constexpr const char* superuser = "vantorel";
constexpr const char* port = "5432";  // names the socket file in the private folder only

bool asRoot() { return ::geteuid() == 0; }

// Forks and runs `argv` in `dir` with its output in `logFile`, as nobody under
// root; the child gets `deathSignal` when this thread ends (0: none).
pid_t spawn(const std::vector<std::string>& argv, const std::string& dir, const std::string& logFile, int deathSignal) {
    std::vector<char*> args;
    // execve() takes non-const pointers but does not write through them. `argv` must outlive the
    // call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A fixed environment keeps the caller's PG* variables and locale from influencing the server
    // or the language of its messages.
    const char* env[] = {"PATH=/usr/bin:/bin", "LANG=C", "LC_ALL=C", nullptr};
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Groups go first and the user last: after setuid() the process no longer has the right to
        // change its groups.
        if (asRoot() && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) _exit(126);
        // Set after the change of user, which clears it.
        if (deathSignal != 0) ::prctl(PR_SET_PDEATHSIG, deathSignal);
        const int in = ::open("/dev/null", O_RDONLY);
        // Appending lets initdb and postgres share one log. Opening it after the change of user
        // makes a new file belong to the user the server runs as.
        const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // 126 marks a failed preparation, 127 below a program that could not be executed.
        if (in < 0 || out < 0 || ::chdir(dir.c_str()) != 0) _exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(args[0], args.data(), const_cast<char* const*>(env));
        _exit(127);
    }
    return pid;
}

// Folders of clusters whose test process was killed (its server went with it,
// by the death signal, but no destructor removed the data): those whose owner
// is gone are removed. A folder of a running test, any user's, is left alone.
void removeStaleFolders() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
        if (entry.path().filename().string().rfind("vantorel-pg-", 0) != 0) continue;
        std::ifstream in(entry.path() / "owner");
        pid_t owner = 0;
        // A folder without a readable positive number is kept, which also covers one whose creator
        // has not written the file yet.
        if (!(in >> owner) || owner <= 0) continue;
        // Signal 0 only tests for existence. EPERM means the process lives under another user, so
        // only ESRCH counts as gone.
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

// Returns the raw wait status, to be decoded with WIFEXITED and WEXITSTATUS.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

}  // namespace

std::optional<std::string> PostgresCluster::binaries() {
    std::error_code ec;
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec))
        if (fs::exists(entry.path() / "bin" / "postgres", ec)) found.push_back(entry.path() / "bin");
    if (!found.empty()) return std::max_element(found.begin(), found.end())->string();  // the newest version
    for (const char* dir : {"/usr/local/bin", "/usr/bin"})
        if (fs::exists(fs::path(dir) / "postgres", ec) && fs::exists(fs::path(dir) / "initdb", ec)) return dir;
    return std::nullopt;
}

PostgresCluster* PostgresCluster::shared() {
    // Initialized once, even with concurrent callers, and null when PostgreSQL is not installed.
    // If the constructor throws, the next call tries again. The thread that calls first starts the
    // server, and the death signal is tied to that thread, so it must live as long as the cluster
    // is needed.
    static const std::unique_ptr<PostgresCluster> cluster =
        binaries() ? std::make_unique<PostgresCluster>() : std::unique_ptr<PostgresCluster>();
    return cluster.get();
}

PostgresCluster::PostgresCluster() {
    const auto began = std::chrono::steady_clock::now();
    const auto bin = binaries();
    if (!bin) throw std::runtime_error("PostgreSQL is not installed (initdb and postgres not found)");
    removeStaleFolders();
    char pattern[] = "/tmp/vantorel-pg-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // This is the number removeStaleFolders() in a later run checks to see whether the folder is
    // still in use.
    std::ofstream(dir_ + "/owner") << ::getpid() << "\n";
    try {
        // The children run as this user and must create the data directory, the log and the socket
        // in here.
        if (asRoot() && ::chown(dir_.c_str(), nobody, nobody) != 0) throw std::runtime_error("chown failed");
        const std::string logFile = dir_ + "/log";
        // SIGKILL is enough as the death signal here, since a half-made data directory is of no
        // use.
        const int initdb = waitFor(spawn({*bin + "/initdb", "-D", dir_ + "/data", "-U", superuser, "-A", "trust", "-E",
                                          "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                                         dir_, logFile, SIGKILL));
        if (!WIFEXITED(initdb) || WEXITSTATUS(initdb) != 0) throw std::runtime_error("initdb failed:\n" + log());
        // An empty listen_addresses turns TCP off, so clusters with the same port number do not
        // collide: each has its socket in its own folder. The durability settings are off because
        // the data need not survive a crash. SIGQUIT makes the server end its own processes too,
        // which SIGKILL would not.
        pid_ = spawn({*bin + "/postgres", "-D", dir_ + "/data", "-k", dir_, "-p", port, "-c", "listen_addresses=", "-c",
                      "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off", "-c",
                      "max_connections=100", "-c", "shared_buffers=16MB"},
                     dir_, logFile, SIGQUIT);
        const std::string conninfo = url("postgres");
        // Counted from `began`, so the 20 s include the time initdb took.
        const auto deadline = began + std::chrono::seconds(20);
        // A server that is still starting up answers with another status than PQPING_OK, so the
        // loop goes on until it takes connections.
        while (PQping(conninfo.c_str()) != PQPING_OK) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Already reaped: stop() must not signal this number, only remove the folder.
                pid_ = -1;
                throw std::runtime_error("postgres exited:\n" + log());
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("postgres did not answer:\n" + log());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws. The exception already holds
        // the log text, so the folder can go.
        stop();
        throw;
    }
    startTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
}

PostgresCluster::~PostgresCluster() { stop(); }

void PostgresCluster::stop() {
    if (pid_ > 0) {
        // Fast shutdown: the server ends its sessions and its own processes, then exits.
        ::kill(pid_, SIGINT);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        // Zero means the server is still running. After 5 s it is killed and then reaped with a
        // blocking wait.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                waitFor(pid_);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        dir_.clear();
    }
}

std::string PostgresCluster::log() const {
    std::ifstream in(dir_ + "/log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string PostgresCluster::url(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + dir_ + "&port=" + port + "&user=" + superuser;
}

std::string PostgresCluster::createDatabase() {
    // The counter goes up before use, even if creation fails later, so a name is not tried twice.
    const std::string name = "db" + std::to_string(++databases_);
    // PQconnectdb() returns an object for a failed connection too, so PQfinish() has to run on
    // both paths. The error text is copied because it belongs to the connection.
    PGconn* connection = PQconnectdb(url("postgres").c_str());
    std::string error;
    if (PQstatus(connection) != CONNECTION_OK) {
        error = PQerrorMessage(connection);
    } else {
        // The name is made here, never input: CREATE DATABASE takes no parameters.
        PGresult* result = PQexec(connection, ("CREATE DATABASE " + name + " TEMPLATE template0").c_str());
        if (PQresultStatus(result) != PGRES_COMMAND_OK) error = PQerrorMessage(connection);
        PQclear(result);
    }
    PQfinish(connection);
    if (!error.empty()) throw std::runtime_error("CREATE DATABASE failed: " + error);
    return url(name);
}

}  // namespace vantorel::testing
