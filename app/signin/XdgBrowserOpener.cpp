/*
 * Starts a program with the URL as its argument and collects its exit later without blocking the
 * caller. open() spawns the child, wraps its pidfd in a descriptor and waits for that to turn
 * readable; the handler then reaps the child and drops its entry. The entries sit in a shared
 * Children block that the handlers hold too, so a handler still queued after the destructor finds
 * an empty map instead of a dead object.
 */
#include "app/signin/XdgBrowserOpener.h"

#include <fcntl.h>  // O_RDONLY
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <map>

extern char** environ;

namespace vantorel {

struct XdgBrowserOpener::Children {
    struct Child {
        pid_t pid;
        boost::asio::posix::stream_descriptor exited;  // the pidfd; readable once the child exits
    };
    // Keyed by a running number, not the pid, which the system may reuse once a child is reaped.
    std::map<std::uint64_t, Child> watched;
    std::uint64_t nextId = 0;
};

XdgBrowserOpener::XdgBrowserOpener(boost::asio::any_io_executor executor, std::string program)
    : executor_(std::move(executor)), program_(std::move(program)), children_(std::make_shared<Children>()) {}

XdgBrowserOpener::~XdgBrowserOpener() {
    for (auto& [id, child] : children_->watched) {
        boost::system::error_code ignored;
        // Closing ends the pending wait with an error; its handler may still run later and then
        // finds no entry.
        child.exited.close(ignored);
        ::waitpid(child.pid, nullptr, WNOHANG);
    }
    children_->watched.clear();
}

std::size_t XdgBrowserOpener::running() const { return children_->watched.size(); }

bool XdgBrowserOpener::open(const std::string& url) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // The child reads nothing from us, inherits none of our sockets or files
    // beyond stdout and stderr, and starts with default signal handling.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The mask and the default set take effect only through the two flags. Without the reset, a
    // signal this process ignores would stay ignored in the child across exec.
    bool ready = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
                 posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
                 posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                 posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
                 posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

    pid_t pid = -1;
    if (ready) {
        // argv needs writable char pointers, hence the two local copies.
        std::string program = program_;
        std::string argument = url;
        char* argv[] = {program.data(), argument.data(), nullptr};
        ready = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ) == 0;
    }
    // Freed on success and failure alike, before the result is tested.
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (!ready) return false;

    // glibc 2.36 declares pidfd_open without C linkage, so call the kernel directly.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return true;  // started; without a pidfd its exit cannot be watched

    const std::uint64_t id = children_->nextId++;
    auto [entry, inserted] =
        children_->watched.emplace(id, Children::Child{pid, boost::asio::posix::stream_descriptor(executor_, pidfd)});
    // The handler ignores the error code: the lookup alone decides whether there is still a child
    // to reap.
    entry->second.exited.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                    [children = children_, id](const boost::system::error_code&) {
                                        const auto found = children->watched.find(id);
                                        if (found == children->watched.end()) return;  // the opener was destroyed
                                        ::waitpid(found->second.pid, nullptr, WNOHANG);
                                        children->watched.erase(found);
                                    });
    return true;
}

}  // namespace vantorel
