/*
 * Gets a URL to a browser by writing a redirect page to a private file and starting a program with
 * that file's path as its argument. open() calls writePage(), which picks the directory and
 * records the file in pages_, then spawns the child and enters a pidfd for it in the shared
 * Children table. The wait on that pidfd reaps the child and drops its entry once it exits. The
 * pages stay on disk until discard() or the destructor runs, so the caller decides how long the
 * browser can read them.
 */
#include "app/signin/XdgBrowserOpener.h"

#include "core/crypto/HtmlEscape.h"

#include <fcntl.h>  // O_RDONLY
#include <openssl/rand.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdlib>
#include <map>

extern char** environ;

namespace vantorel {

namespace {

// A directory only this user can enter: the path, or empty.
bool isPrivateDirectory(const std::string& path) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test. The
    // mask 077 covers the group and other bits: mode 0700 gives 0 and passes, 0750 gives 050 and
    // fails.
    return !path.empty() && path.front() == '/' && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

std::string randomHex(std::size_t bytes) {
    std::array<unsigned char, 32> random{};
    // More than the 32 bytes of the buffer, or a failing random source, gives an empty string,
    // which writePage() takes as an error.
    if (bytes > random.size() || RAND_bytes(random.data(), static_cast<int>(bytes)) != 1) return {};
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        // High half first: the byte 0x3c gives '3' and then 'c', so 16 bytes make 32 digits.
        out.push_back(digits[random[i] >> 4]);
        out.push_back(digits[random[i] & 15]);
    }
    return out;
}

}  // namespace

struct XdgBrowserOpener::Children {
    struct Child {
        pid_t pid;
        boost::asio::posix::stream_descriptor exited;  // the pidfd; readable once the child exits
    };
    // Keyed by a running number and not by the pid, because the system can hand out a pid again
    // once the child is reaped.
    std::map<std::uint64_t, Child> watched;
    std::uint64_t nextId = 0;
};

XdgBrowserOpener::XdgBrowserOpener(boost::asio::any_io_executor executor, std::string program)
    : executor_(std::move(executor)), program_(std::move(program)), children_(std::make_shared<Children>()) {}

XdgBrowserOpener::~XdgBrowserOpener() {
    discard();
    for (auto& [id, child] : children_->watched) {
        boost::system::error_code ignored;
        // Closing cancels the wait, but its handler still runs later; it then finds the table
        // empty and returns.
        child.exited.close(ignored);
        ::waitpid(child.pid, nullptr, WNOHANG);
    }
    children_->watched.clear();
}

std::size_t XdgBrowserOpener::running() const { return children_->watched.size(); }

std::string XdgBrowserOpener::redirectPage(const std::string& url) {
    const std::string target = htmlEscape(url);
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"referrer\" content=\"no-referrer\">"
           "<meta http-equiv=\"refresh\" content=\"0;url=" +
           target +
           "\"><title>Vantorel sign-in</title></head><body><p>Opening the Vantorel sign-in page&hellip; "
           "<a href=\"" +
           target + "\">Continue</a></p></body></html>\n";
}

std::string XdgBrowserOpener::writePage(const std::string& url) {
    std::string directory;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && isPrivateDirectory(runtime)) {
        directory = runtime;
    } else {
        // One made directory serves later pages too, until discard() removes it. It is checked
        // again in case it was deleted or its mode changed.
        if (madeDirectory_.empty() || !isPrivateDirectory(madeDirectory_)) {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/vantorel-sign-in-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) return {};  // made with mode 0700
            madeDirectory_ = pattern;
        }
        directory = madeDirectory_;
    }
    const std::string name = randomHex(16);
    if (name.empty()) return {};
    const std::string path = directory + "/vantorel-sign-in-" + name + ".html";
    // O_EXCL makes the call fail when the name already exists, so the URL never goes into a file
    // prepared by someone else.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    // Recorded before the first write, so that discard() also removes a page that was only half
    // written.
    pages_.push_back(path);
    const std::string page = redirectPage(url);
    std::size_t written = 0;
    while (written < page.size()) {
        const ssize_t n = ::write(fd, page.data() + written, page.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    if (written != page.size() || !closed) return {};
    return path;
}

void XdgBrowserOpener::discard() {
    // The files go first, since rmdir removes only an empty directory.
    for (const std::string& page : pages_) ::unlink(page.c_str());
    pages_.clear();
    if (!madeDirectory_.empty()) {
        ::rmdir(madeDirectory_.c_str());
        madeDirectory_.clear();
    }
}

bool XdgBrowserOpener::open(const std::string& url) {
    const std::string page = writePage(url);
    if (page.empty()) return false;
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
    // These calls return an error number, so 0 is success. Closing starts at descriptor 3, and
    // without the two flags the signal mask and the default set would be ignored.
    bool ready = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
                 posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
                 posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                 posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
                 posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

    pid_t pid = -1;
    if (ready) {
        std::string program = program_;
        std::string argument = page;  // a path only: the URL stays out of every command line
        char* argv[] = {program.data(), argument.data(), nullptr};
        ready = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ) == 0;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (!ready) return false;

    // glibc 2.36 declares pidfd_open without C linkage, so call the kernel directly.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return true;  // started; without a pidfd its exit cannot be watched

    const std::uint64_t id = children_->nextId++;
    auto [entry, inserted] =
        children_->watched.emplace(id, Children::Child{pid, boost::asio::posix::stream_descriptor(executor_, pidfd)});
    // The handler shares ownership of the table, so it can run even after the opener is gone.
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
