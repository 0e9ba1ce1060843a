// bench_portal: CPU per delivered frame of the portal screen source (Wayland: xdg-desktop-portal
// and PipeWire) next to the X11 one, on the same content at the same size in the same run.
//
// The content comes from capture_content_generator: on X11 it draws into a private Xvfb's root
// window; on Wayland into a window of Xwayland inside the test rig's headless sway (the window
// fills the output), which the portal casts. Both run our whole pipeline (stream, CaptureOutput,
// x264 ultrafast, hand-off to a main executor). After a second of warm-up it counts, for the
// given time, the frames the stream delivered and the units encoded, our process's CPU, the
// desktop side's CPU (Xvfb; or sway, Xwayland, the portals, PipeWire and WirePlumber) and the
// generator's, and prints our CPU milliseconds per delivered frame.
//
// Usage: bench_portal [--seconds 10] [--contents pan,text] [--size 1280x720]
#include "app/capture/controller/CaptureController.h"
#include "app/capture/screen/portal/PortalScreenCapture.h"
#include "app/capture/screen/x11/X11ScreenCapture.h"
#include "tests/support/WaylandPortalSession.h"
#include "tests/support/XvfbServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Each run turns two snapshots of running totals (frames, units, CPU seconds) into rates by
// dividing their difference by the measured wall time. main goes through the contents in turn,
// builds the X11 rig and then the Wayland one, and hands measure a capture platform plus two
// callbacks that name the processes to account for. measure drives the whole pipeline from one
// io_context on the calling thread, and print writes its Result as a table row. A run that fails
// still gets its row and turns the exit status to 1, while a generator that cannot start on Xvfb
// ends the program at once.
extern char** environ;

namespace {

namespace asio = boost::asio;
using namespace vantorel;
using Clock = std::chrono::steady_clock;

// User plus system time of the whole process, all its threads included, so work done off the main
// thread counts too.
double selfCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime of a process, in seconds (0 when it is gone).
double processCpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the command name in parentheses and may itself hold spaces or
    // parentheses, so counting fields is only reliable after the last ')'. Skipping two characters
    // lands on field 3, which is why the loop starts at 3 and finds utime at 14 and stime at 15.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    // The fields are in clock ticks: at 100 ticks per second, 200 + 50 ticks give 2.5 seconds.
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The kernel cuts this name to 15 characters, so capture_content_generator reads as
// "capture_content". Callers therefore compare against that prefix.
std::string command(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

double sum(const std::vector<pid_t>& pids) {
    double total = 0;
    for (pid_t pid : pids) total += processCpu(pid);
    return total;
}

// Empty items are dropped, so "pan,,text" gives two entries and an empty string gives none.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

// The generator is looked up beside the running executable, so the working directory does not
// matter.
std::string generatorPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "capture_content_generator").string();
}

// Every number is a rate per wall-clock second; for the cores fields that is CPU seconds per
// second, so 1.0 means one core kept busy. ok stays false unless the measured period was reached
// and ended without a failure.
struct Result {
    double delivered = 0, encoded = 0, cores = 0, desktopCores = 0, generatorCores = 0;
    bool ok = false;
};

// Runs our pipeline on `platform` for `seconds` after a second of warm-up. `desktop` and
// `generator` list the processes whose CPU is counted beside ours.
Result measure(std::shared_ptr<ScreenCapturePlatform> platform, int seconds,
               const std::function<std::vector<pid_t>()>& desktop,
               const std::function<std::vector<pid_t>()>& generator) {
    asio::io_context context;
    // Keeps the context from running out of work and stopping, after which later run_for calls
    // would return at once.
    auto work = asio::make_work_guard(context);
    // Atomic so that the sampled callback may count from another thread. encoded is a plain
    // integer, so onVideo has to run on the context, which this thread alone drives.
    std::atomic<std::size_t> delivered{0};
    std::size_t encoded = 0;
    CaptureController::Settings settings;
    settings.output.sampled = [&](const ScreenSample& sample) {
        if (sample.frame) ++delivered;
    };
    auto controller = CaptureController::create(context.get_executor(), std::move(platform), nullptr, settings);
    controller->onVideo = [&](Bytes, ContinuousClock::time_point) -> asio::awaitable<void> {
        ++encoded;
        co_return;
    };
    bool failed = false;
    controller->onFailure = [&](std::exception_ptr) { failed = true; };
    bool started = false;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            co_await controller->chooseDisplay(nullptr);
            co_await controller->start(nullptr);
        },
        [&](std::exception_ptr error) {
            started = !error;
            if (error) failed = true;
        });
    context.run_for(std::chrono::seconds(1));
    Result result;
    // Without a successful start and at least one frame during warm-up there is nothing to
    // measure, and the zeroed result is returned after the stop below.
    if (started && !failed && delivered > 0) {
        // The process lists are taken once and used for both snapshots, so the differences compare
        // the same processes. One that starts later is not counted.
        const std::vector<pid_t> desktopPids = desktop(), generatorPids = generator();
        const double cpu0 = selfCpu(), desktop0 = sum(desktopPids), generator0 = sum(generatorPids);
        const std::size_t delivered0 = delivered, encoded0 = encoded;
        const auto wall0 = Clock::now();
        context.run_for(std::chrono::seconds(seconds));
        // Uses the time that really passed, since run_for may return a little after the requested
        // duration.
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        // For example, 2.5 CPU seconds over 10 seconds of wall time are 0.25 cores.
        result.cores = (selfCpu() - cpu0) / wall;
        result.desktopCores = (sum(desktopPids) - desktop0) / wall;
        result.generatorCores = (sum(generatorPids) - generator0) / wall;
        result.delivered = static_cast<double>(delivered - delivered0) / wall;
        result.encoded = static_cast<double>(encoded - encoded0) / wall;
        result.ok = !failed;
    }
    bool stopped = false;
    // The controller's callbacks refer to locals of this function, so the context is driven until
    // stop has finished, whether or not it threw, before they go out of scope.
    asio::co_spawn(context, controller->stop(), [&](std::exception_ptr) { stopped = true; });
    while (!stopped) context.run_one_for(std::chrono::milliseconds(100));
    return result;
}

// Returns the pid once the generator has reported "ready" on its standard output, or -1 on
// failure. The caller has to end and reap the process.
pid_t startGenerator(const std::string& display, const std::string& kind) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = {generatorPath(), display, kind};
    // These pointers refer into args, which must stay alive and unchanged until the spawn call.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading; otherwise a generator that exits without
    // a word would never produce end of file and the read would block forever.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(fds[0]);
    // Covers a wrong first line as well as end of file; the child is killed and reaped so that no
    // zombie remains.
    if (line.rfind("ready", 0) != 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// CPU per frame is cores * 1000 / delivered: 0.25 cores at 50 frames per second are 5 ms. A run
// without frames prints 0 instead of dividing by zero.
void print(const char* path, const std::string& content, const Result& r, const char* desktop) {
    std::printf("| %s | %s | %.1f | %.1f | %.3f | %.2f | %.3f (%s) | %.3f |\n", path, content.c_str(), r.delivered,
                r.encoded, r.cores, r.delivered > 0 ? r.cores * 1000 / r.delivered : 0.0, r.desktopCores, desktop,
                r.generatorCores);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    int width = 1280, height = 720;
    std::vector<std::string> contents = {"pan", "text"};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--seconds") {
            seconds = std::stoi(value);
        } else if (option == "--contents") {
            contents = split(value);
        } else if (option == "--size") {
            // "1920x1080" splits at index 4. Without an 'x', both substrings are the whole value,
            // so "800" means 800x800.
            const auto x = value.find('x');
            width = std::stoi(value.substr(0, x));
            height = std::stoi(value.substr(x + 1));
        } else {
            std::cerr << "unknown option " << option << "\n";
            return 2;
        }
    }
    std::printf("bench_portal: %dx%d, %d s per run after 1 s of warm-up, x264 ultrafast, %ld cores online\n\n", width,
                height, seconds, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf(
        "| path | content | delivered fps | encoded fps | ours cores | ours CPU ms per delivered frame | desktop side "
        "cores | generator cores |\n|---|---|---|---|---|---|---|---|\n");
    // Flushed so the table header appears before the long runs, even when the output goes to a
    // pipe.
    std::fflush(stdout);
    int status = 0;
    for (const std::string& content : contents) {
        {
            test::XvfbServer::Options options;
            options.width = width;
            options.height = height;
            test::XvfbServer server(options);
            const pid_t generator = startGenerator(server.displayName(), content);
            if (generator < 0) {
                std::fprintf(stderr, "could not start the content generator on Xvfb\n");
                return 1;
            }
            const pid_t xvfb = server.pid();
            const Result x11 = measure(
                std::make_shared<X11ScreenCapture>(server.displayName()), seconds,
                [xvfb] { return std::vector<pid_t>{xvfb}; }, [generator] { return std::vector<pid_t>{generator}; });
            // The generator is a direct child here, so it is reaped before the block ends and the
            // server is destroyed.
            kill(generator, SIGTERM);
            waitpid(generator, nullptr, 0);
            if (!x11.ok) status = 1;
            print("X11 (Xvfb, MIT-SHM)", content, x11, "Xvfb");
        }
        {
            test::WaylandPortalSession::Options options;
            options.width = width;
            options.height = height;
            options.xwayland = true;
            test::WaylandPortalSession desktop(options);
            desktop.exportEnvironment();
            // $DISPLAY is passed on unexpanded, to be resolved where the command runs inside the
            // session.
            desktop.exec(generatorPath() + " \"$DISPLAY\" " + content + " window");
            // No pid is kept from exec, so the generator is found by name among the session's
            // processes, afresh on each call.
            auto generatorPids = [&desktop] {
                std::vector<pid_t> pids;
                for (pid_t pid : desktop.processes())
                    if (command(pid).rfind("capture_content", 0) == 0) pids.push_back(pid);
                return pids;
            };
            // The exact complement of generatorPids, so each session process falls under one
            // heading.
            auto desktopPids = [&desktop] {
                std::vector<pid_t> pids;
                for (pid_t pid : desktop.processes())
                    if (command(pid).rfind("capture_content", 0) != 0) pids.push_back(pid);
                return pids;
            };
            // The generator draws once its window is mapped; wait for it to run.
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            // Gives up after ten seconds without an error of its own; the run then goes ahead and
            // measure decides whether it worked.
            while (generatorPids().empty() && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // A running process may not have its window up yet, hence the extra half second.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const Result portal = measure(std::make_shared<PortalScreenCapture>(PortalLayers::system()), seconds,
                                          desktopPids, generatorPids);
            // The session logs go to the error stream, which keeps the table on standard output
            // intact.
            if (!portal.ok) {
                status = 1;
                std::cerr << desktop.logs();
            }
            print("portal (sway, PipeWire)", content, portal, "sway, Xwayland, portals, PipeWire, WirePlumber");
        }
    }
    return status;
}
