// A private PostgreSQL cluster for tests and benchmarks: `initdb` into a fresh
// temporary folder and `postgres` serving it on a Unix socket in that folder
// only (no TCP), with durability switched off for speed. PostgreSQL refuses to
// run as root, so under root both run as nobody, like the Wayland rig's sway;
// under any other user, as that user. The server gets SIGQUIT should this
// process die, and the destructor stops it and removes the folder; a folder
// left by a test process that was killed is removed by the next cluster.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace vantorel::testing {

class PostgresCluster {
public:
    // The folder holding initdb and postgres (Debian's /usr/lib/postgresql/<version>/bin,
    // else the PATH's), or nothing when PostgreSQL is not installed.
    static std::optional<std::string> binaries();

    // One cluster for the whole test program, started on first use and stopped
    // when the program exits; nothing when PostgreSQL is not installed. Throws
    // when it is installed but does not start.
    static PostgresCluster* shared();

    // Makes and starts the cluster; throws std::runtime_error with the server's log.
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // libpq's URL of `database` in this cluster (as its superuser).
    std::string url(const std::string& database = "postgres") const;
    // A new, empty database ("db1", "db2", ...): its URL.
    std::string createDatabase();

    pid_t pid() const { return pid_; }
    // From the call of the constructor until the server answered.
    std::chrono::milliseconds startTime() const { return startTime_; }

private:
    void stop();
    std::string log() const;

    std::string dir_;
    pid_t pid_ = -1;
    int databases_ = 0;
    std::chrono::milliseconds startTime_{0};
};

}  // namespace vantorel::testing
