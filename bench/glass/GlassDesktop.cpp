// glass_desktop <width>x<height> <rest|busy> <drawn-file>: the Wayland side of the glass-to-glass
// meter. Starts the test rig's headless desktop (sway with Xwayland, PipeWire, the screen-cast
// portal), runs glass_painter in Xwayland with its lines going to <drawn-file>, and with `busy`
// capture_content_generator's "hard" content in a window filling the screen behind the code.
// Once the painter shows its first code it prints the variables a host needs to reach the
// desktop, "env NAME=VALUE" each, then "ready", and keeps the desktop up until its standard
// input closes or SIGTERM; then it stops every process of the desktop.
#include "tests/support/WaylandPortalSession.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t stopping = 0;

std::string quoted(const std::string& path) { return "'" + path + "'"; }

bool fileStartsWith(const std::string& path, const std::string& prefix) {
    std::ifstream in(path);
    std::string line;
    return std::getline(in, line) && line.rfind(prefix, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::string(argv[2]) != "rest" && std::string(argv[2]) != "busy")) {
        std::fprintf(stderr, "usage: %s <width>x<height> <rest|busy> <drawn-file>\n", argv[0]);
        return 2;
    }
    const std::string size = argv[1];
    const auto x = size.find('x');
    if (x == std::string::npos) {
        std::fprintf(stderr, "glass_desktop: size %s is not <width>x<height>\n", size.c_str());
        return 2;
    }
    const bool busy = std::string(argv[2]) == "busy";
    const std::string drawnFile = fs::absolute(argv[3]).string();
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();
    const std::string painter = (here / "glass_painter").string();
    const std::string generator = (here.parent_path() / "capture" / "capture_content_generator").string();
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });

    try {
        vantorel::test::WaylandPortalSession::Options options;
        options.width = std::stoi(size.substr(0, x));
        options.height = std::stoi(size.substr(x + 1));
        options.colour = "#404040";
        options.xwayland = true;
        vantorel::test::WaylandPortalSession desktop(options);

        // The painter runs as the compositor's user, which may not be ours: it writes into a
        // file of the desktop's folder, copied out when the desktop stops.
        const std::string painterOutput = desktop.directory() + "/drawn.txt";
        { std::ofstream(painterOutput).flush(); }
        ::chmod(painterOutput.c_str(), 0666);
        if (busy) desktop.exec(quoted(generator) + " \"$DISPLAY\" hard window");
        desktop.exec(quoted(painter) + " \"$DISPLAY\" > " + quoted(painterOutput) + " 2>&1");

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fileStartsWith(painterOutput, "ready")) {
            if (std::chrono::steady_clock::now() > deadline || stopping) {
                std::fprintf(stderr, "glass_desktop: the painter did not start\n%s\n", desktop.logs().c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        desktop.exportEnvironment();
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            if (const char* value = std::getenv(name)) std::printf("env %s=%s\n", name, value);
        std::printf("ready\n");
        std::fflush(stdout);

        pollfd input{STDIN_FILENO, POLLIN, 0};
        char buffer[256];
        while (!stopping) {
            if (::poll(&input, 1, 200) > 0 && ::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
        std::error_code error;
        fs::copy_file(painterOutput, drawnFile, fs::copy_options::overwrite_existing, error);
        if (error) {
            std::fprintf(stderr, "glass_desktop: cannot write %s: %s\n", drawnFile.c_str(), error.message().c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glass_desktop: %s\n", e.what());
        return 1;
    }
    return 0;
}
