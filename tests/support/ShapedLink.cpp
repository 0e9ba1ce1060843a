/*
 * Emulates a slow network link between two Linux network namespaces, a server side and a client
 * side, by running command-line tools. Traffic leaves one side's tap, passes a vde_switch hub and
 * a wirefilter process that limits and delays it, and reaches the other side's tap. The
 * constructor first clears rigs of dead processes, then builds namespaces, hub and filter in that
 * order, because each step needs the one before. Shapes are set afterwards through wirefilter's
 * management socket and can be changed while the link runs. Teardown goes the other way: filter,
 * hub, namespaces, folder.
 */
#include "tests/support/ShapedLink.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vantorel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Process 4321's first rig is named vtlink-4321-0, its namespaces vtlink-4321-0-s and
// vtlink-4321-0-c. removeStale() reads the process id straight after this prefix, so prefix and
// name layout must change together.
constexpr const char* prefix = "vtlink-";
constexpr const char* serverTap = "vtS";
constexpr const char* clientTap = "vtC";
// The leading 02 marks locally administered unicast addresses. They are fixed so that each side
// can be given the other's as a permanent neighbour.
constexpr const char* serverMac = "02:76:74:00:00:01";
constexpr const char* clientMac = "02:76:74:00:00:02";

// Numbers the rigs of one process, so that several can exist at once; atomic because threads may
// construct them concurrently.
std::atomic<int> rigCount{0};

std::string joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& a : argv) text += (text.empty() ? "" : " ") + a;
    return text;
}

// The result points into the strings of `argv`, which must outlive it unchanged. The null pointer
// at the end is what execvp requires. Callers build it before fork, so the child need not
// allocate.
std::vector<char*> pointers(std::vector<std::string>& argv) {
    std::vector<char*> p;
    for (auto& a : argv) p.push_back(a.data());
    p.push_back(nullptr);
    return p;
}

// Runs a program to its end; its exit status and what it printed.
std::pair<int, std::string> run(std::vector<std::string> argv) {
    int out[2];
    // O_CLOEXEC closes both pipe ends at exec, while the copies dup2 makes on 1 and 2 stay open
    // for the program.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    auto args = pointers(argv);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    // Reads to end of file before waiting: a program that fills the pipe would otherwise block
    // while this process waits for its exit. The end comes only when all write ends are closed,
    // hence the close of the parent's own above.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    // A failed fork also arrives here, with empty text, and gives -1, as does death by a signal. A
    // program that cannot be executed gives 127.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return {-1, text};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

void must(std::vector<std::string> argv) {
    // Taken before the move, since the error message still needs the command line.
    const std::string line = joined(argv);
    auto [status, text] = run(std::move(argv));
    if (status != 0) throw std::runtime_error("shaped link: `" + line + "` failed: " + text);
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::vector<pid_t> pidsIn(const std::string& ns) {
    auto [status, text] = run({"ip", "netns", "pids", ns});
    std::vector<pid_t> pids;
    // A namespace that is already gone makes `ip` fail; the empty list then sends
    // removeNamespace() straight to the deletion.
    if (status != 0) return pids;
    std::stringstream lines(text);
    for (long pid; lines >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// Ends every process still in the namespace (by id) and deletes it.
void removeNamespace(const std::string& ns) {
    // At most 20 rounds of 50 ms, about one second: SIGTERM in the first round, SIGKILL in the
    // later ones.
    for (int round = 0; round < 20; ++round) {
        const auto pids = pidsIn(ns);
        if (pids.empty()) break;
        for (pid_t pid : pids)
            if (pid != ::getpid()) ::kill(pid, round == 0 ? SIGTERM : SIGKILL);
        // This process is never signalled, so when it is the only one left more rounds would
        // change nothing.
        if (pids.size() == 1 && pids.front() == ::getpid()) break;
        std::this_thread::sleep_for(50ms);
    }
    // Uses run() and not must(): a failed deletion is ignored, so that cleaning up can go on.
    run({"ip", "netns", "delete", ns});
}

// A process in namespace `ns`, its standard input a pipe whose write end the
// rig keeps, its output appended to `log`; killed should the rig's thread die.
pid_t spawnIn(const std::string& ns, std::vector<std::string> argv, const fs::path& log, int& input) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Namespace and log are opened before the fork, so a failure can be thrown here and not just
    // show as an exit status of the child.
    const int nsFd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (nsFd < 0 || logFd < 0) {
        ::close(in[0]);
        ::close(in[1]);
        if (nsFd >= 0) ::close(nsFd);
        if (logFd >= 0) ::close(logFd);
        throw std::runtime_error("shaped link: cannot open namespace " + ns + " or " + log.string());
    }
    auto args = pointers(argv);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, the death signal would never come; a changed
        // parent id reveals that.
        if (::getppid() != parent) ::_exit(1);
        // Moves only this child, which has a single thread after fork; the rig's own thread stays
        // in its namespace.
        if (::setns(nsFd, CLONE_NEWNET) != 0) ::_exit(126);
        ::dup2(in[0], 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        ::setpgid(0, 0);  // a terminal's Ctrl-C reaches the rig, which stops it
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(nsFd);
    ::close(logFd);
    if (pid < 0) {
        ::close(in[1]);
        throw std::runtime_error("shaped link: fork failed");
    }
    // The caller now owns the write end. It is close-on-exec, so programs started later do not
    // hold it open, and closing it gives the child end of file on its input.
    input = in[1];
    return pid;
}

// Closes the child's input, then asks with SIGTERM and allows 100 waits of 10 ms, one second,
// before SIGKILL. Both arguments end as -1, so a repeated call does nothing.
void stopChild(pid_t& pid, int& input) {
    if (input >= 0) ::close(input);
    input = -1;
    // Covers a child that was never started; kill() with -1 would signal every process this one
    // may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// Waits up to 500 times 10 ms, 5 s, for a socket that shows the program is ready. When the owner
// exits first it returns false at once, so a failed start is reported without the full wait.
bool waitForPath(const fs::path& path, pid_t owner) {
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::exists(path, ec)) return true;
        if (::waitpid(owner, nullptr, WNOHANG) == owner) return false;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A file that cannot be opened reads as empty text, which suits its use in error messages.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fixed notation with three decimals, never an exponent: 0.5 becomes "0.500".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace

const std::vector<LinkProfile>& linkProfiles() {
    static const std::vector<LinkProfile> profiles = {
        {"fibre", {50, 10ms, 0ms, 0, 64 * 1024}},
        {"home", {8, 25ms, 0ms, 0, 64 * 1024}},
        {"dsl", {2, 40ms, 0ms, 0, 64 * 1024}},
        {"mobile", {1, 75ms, 0ms, 1, 64 * 1024}},
        {"poor", {0.5, 150ms, 0ms, 2, 64 * 1024}},
    };
    return profiles;
}

// Names must match exactly; an unknown one gives nothing, not a default.
std::optional<LinkShape> linkProfile(std::string_view name) {
    for (const auto& p : linkProfiles())
        if (p.name == name) return p.shape;
    return std::nullopt;
}

// Gives the first missing requirement as a message, or nothing when a rig can be built. `nft` is
// not among them, because only forwardToServer() needs it and checks for it itself.
std::optional<std::string> ShapedLink::unavailable() {
    if (::geteuid() != 0) return "the shaped link needs root (network namespaces and taps)";
    for (const char* program : {"ip", "vde_switch", "wirefilter"}) {
        if (!onPath(program)) {
            return std::string("the shaped link needs `") + program +
                   "` (scripts/install-deps.sh installs iproute2, vde2 and vde-wirefilter)";
        }
    }
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "the shaped link needs /dev/net/tun";
    return std::nullopt;
}

int ShapedLink::removeStale() {
    int removed = 0;
    std::error_code ec;
    std::vector<std::string> stale;
    // With `ec` given, a missing /run/netns yields an empty range and not an exception.
    for (const auto& entry : fs::directory_iterator("/run/netns", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const long owner = std::strtol(name.c_str() + std::strlen(prefix), nullptr, 10);
        // Signal 0 only tests whether the process exists. Just ESRCH means it is gone; a refusal
        // for lack of permission means it lives. Rigs of this process are therefore kept, and a
        // name without a usable id counts as stale.
        if (owner <= 0 || (::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH)) stale.push_back(name);
    }
    // Names are collected first, so the folder is not changed while it is being iterated.
    for (const auto& name : stale) {
        removeNamespace(name);
        ++removed;
        // The rig's folder is named like its namespaces, without the side.
        const std::string base = name.substr(0, name.size() - 2);
        fs::remove_all(fs::temp_directory_path() / base, ec);
    }
    // Counts namespaces, not rigs: a rig that left both sides behind adds two.
    return removed;
}

ShapedLink::Entered::Entered(const std::string& name) {
    // setns acts on the calling thread alone, so the namespace to return to is read from
    // thread-self. The object must be destroyed on the thread that made it.
    previous_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = previous_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
    if (!ok) {
        if (previous_ >= 0) ::close(previous_);
        throw std::runtime_error("shaped link: cannot enter namespace " + name + ": " + std::strerror(errno));
    }
}

ShapedLink::Entered::~Entered() {
    ::setns(previous_, CLONE_NEWNET);
    ::close(previous_);
}

ShapedLink::ShapedLink(const LinkShape& down, const LinkShape& up) : down_(down), up_(up) {
    if (auto why = unavailable()) throw std::runtime_error(*why);
    removeStale();
    const std::string base = prefix + std::to_string(::getpid()) + "-" + std::to_string(rigCount++);
    serverNs_ = base + "-s";
    clientNs_ = base + "-c";
    dir_ = fs::temp_directory_path() / base;
    try {
        build();
    } catch (...) {
        // The destructor does not run when a constructor throws, so a half-built rig has to be
        // cleared here.
        teardown();
        throw;
    }
}

ShapedLink::~ShapedLink() { teardown(); }

void ShapedLink::build() {
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all);
    must({"ip", "netns", "add", serverNs_});
    must({"ip", "netns", "add", clientNs_});
    struct Side {
        const std::string& ns;
        const char* tap;
        const char* mac;
        const char* address;
        const char* peerAddress;
        const char* peerMac;
    };
    // The two entries mirror each other: each side's own address and MAC are the other's peer
    // values.
    for (const Side& side : {Side{serverNs_, serverTap, serverMac, serverAddress, clientAddress, clientMac},
                             Side{clientNs_, clientTap, clientMac, clientAddress, serverAddress, serverMac}}) {
        must({"ip", "-n", side.ns, "link", "set", "lo", "up"});
        // lo keeps only 127.0.0.1: the rest of 127/8 is routed through the tap.
        must({"ip", "-n", side.ns, "addr", "del", "127.0.0.1/8", "dev", "lo"});
        must({"ip", "-n", side.ns, "addr", "add", "127.0.0.1/32", "dev", "lo"});
        must({"ip", "-n", side.ns, "tuntap", "add", "dev", side.tap, "mode", "tap"});
        must({"ip", "-n", side.ns, "link", "set", side.tap, "address", side.mac});
        // The kernel normally drops 127/8 traffic on interfaces other than lo; route_localnet
        // admits it on the tap. The per-tap settings exist only once the tap does. Turning IPv6
        // off keeps the kernel's own IPv6 messages off the link.
        must({"ip", "netns", "exec", side.ns, "sysctl", "-q", "-w", "net.ipv4.conf.all.route_localnet=1",
              std::string("net.ipv4.conf.") + side.tap + ".route_localnet=1",
              std::string("net.ipv6.conf.") + side.tap + ".disable_ipv6=1"});
        must({"ip", "-n", side.ns, "addr", "add", std::string(side.address) + "/24", "dev", side.tap});
        must({"ip", "-n", side.ns, "link", "set", side.tap, "up"});
        // With permanent neighbour entries no ARP exchange has to cross the link, where delay or
        // loss would affect it.
        must({"ip", "-n", side.ns, "neigh", "replace", side.peerAddress, "lladdr", side.peerMac, "dev", side.tap,
              "nud", "permanent"});
    }
    // The hub runs in the server's namespace and the filter in the client's, yet the filter can
    // connect here: Unix sockets with a path are found through the file system, which network
    // namespaces do not divide.
    const fs::path hubSocket = dir_ / "hub";
    hub_ = spawnIn(serverNs_, {"vde_switch", "--hub", "--tap", serverTap, "--sock", hubSocket.string()},
                   dir_ / "hub.log", hubInput_);
    if (!waitForPath(hubSocket / "ctl", hub_)) {
        throw std::runtime_error("shaped link: vde_switch did not start: " + readFile(dir_ / "hub.log"));
    }
    // Left: the hub (server side); right: the client's tap. LR is "down".
    filter_ = spawnIn(clientNs_,
                      {"wirefilter", "-v", hubSocket.string() + ":tap://" + clientTap, "-M", (dir_ / "mgmt").string()},
                      dir_ / "filter.log", filterInput_);
    if (!waitForPath(dir_ / "mgmt", filter_)) {
        throw std::runtime_error("shaped link: wirefilter did not start: " + readFile(dir_ / "filter.log"));
    }
    // Only possible once the management socket exists, because shape() talks to wirefilter through
    // it.
    shape(Direction::down, down_);
    shape(Direction::up, up_);
}

void ShapedLink::teardown() noexcept {
    try {
        stopChild(filter_, filterInput_);
        stopChild(hub_, hubInput_);
        // Also ends whatever a test started inside the namespace and left running.
        if (!clientNs_.empty()) removeNamespace(clientNs_);
        if (!serverNs_.empty()) removeNamespace(serverNs_);
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    } catch (...) {
        // Best effort: the next rig removes what is left.
    }
}

std::string ShapedLink::command(const std::string& text) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir_ / "mgmt").string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("shaped link: cannot reach wirefilter's management socket");
    }
    // Limits each read to 2 s. A read that times out ends the loop below, and the incomplete
    // answer then fails the success check.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // The banner ends with the prompt; each answer ends with "1000 Success" or
    // an error code, then the prompt.
    auto readToPrompt = [fd] {
        std::string got;
        char buffer[1024];
        while (got.find("VDEwf$ ") == std::string::npos) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    };
    // The banner's prompt has to be consumed first, or it would be taken for the end of the
    // command's answer.
    readToPrompt();
    const std::string line = text + "\n";
    const bool sent = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const std::string answer = sent ? readToPrompt() : std::string();
    ::close(fd);
    if (answer.find("1000 Success") == std::string::npos) {
        throw std::runtime_error("shaped link: wirefilter refused `" + text + "`: " + answer);
    }
    return answer;
}

void ShapedLink::shape(Direction direction, const LinkShape& s) {
    const std::string way = direction == Direction::down ? "LR" : "RL";
    // Converts megabits to the bytes per second that wirefilter is given: 0.5 becomes 62500, 8
    // becomes 1000000.
    const auto bytesPerSecond = static_cast<long long>(std::llround(s.megabitsPerSecond * 1e6 / 8));
    command("bandwidth " + way + " " + std::to_string(bytesPerSecond));
    // The buffer bounds the queueing delay: 65536 bytes take about 66 ms to drain at 8 Mbit/s, but
    // about 1.05 s at 0.5 Mbit/s.
    command("chanbufsize " + way + " " + std::to_string(s.bufferBytes));
    command("delay " + way + " " + std::to_string(s.delay.count()) + "+" + std::to_string(s.jitter.count()));
    // The new shape is recorded only after all four commands succeeded. If one throws, those
    // before it are already in force while the recorded shape is still the old one.
    command("loss " + way + " " + number(s.lossPercent));
    (direction == Direction::down ? down_ : up_) = s;
}

void ShapedLink::forwardToServer(std::uint16_t port) {
    if (!onPath("nft")) throw std::runtime_error("shaped link: forwarding needs `nft` (Debian's nftables)");
    const std::string p = std::to_string(port);
    // One table per port, such as vtlink8080, keeps the rules of several forwarded ports apart.
    const std::string table = "vtlink" + p;
    must({"ip", "netns", "exec", clientNs_, "nft", "add", "table", "ip", table});
    must({"ip", "netns", "exec", clientNs_, "nft", "add", "chain", "ip", table, "output",
          "{ type nat hook output priority -100 ; }"});
    must({"ip", "netns", "exec", clientNs_, "nft", "add", "rule", "ip", table, "output", "ip", "daddr", "127.0.0.1",
          "tcp", "dport", p, "dnat", "to", std::string(serverAddress) + ":" + p});
    must({"ip", "netns", "exec", clientNs_, "nft", "add", "chain", "ip", table, "postrouting",
          "{ type nat hook postrouting priority 100 ; }"});
    must({"ip", "netns", "exec", clientNs_, "nft", "add", "rule", "ip", table, "postrouting", "ip", "saddr",
          "127.0.0.1", "oifname", clientTap, "snat", "to", clientAddress});
}

// Only builds the argument list; the caller runs it, with the rights that `ip netns exec` needs.
std::vector<std::string> ShapedLink::inServer(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", serverNs_});
    return argv;
}

std::vector<std::string> ShapedLink::inClient(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", clientNs_});
    return argv;
}

}  // namespace vantorel::testing
