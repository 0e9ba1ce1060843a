// glass_host: the terminal host (vantorel-host, the same runtime and view) with the capture
// pipeline's measurement hooks writing a trace for the glass-to-glass meter. Takes the terminal
// host's options plus `--trace FILE`, `--refine SECONDS` (the encoder's refinement interval
// for a still screen, instead of the app's) and `--old-media` (the host as it was before it
// followed the path: no "linkReports" and no "opusAudio" in its auth, so the video keeps the
// fixed average bit rate and sound stays PCM, and no still-screen sharpening, so a still screen
// gets a key frame every keyFrameInterval); the trace has one line per event, times in
// CLOCK_REALTIME nanoseconds (the clock the painter and the helper page share):
//   grabbed <code> <time the grab ended> <grab ns>   the first captured frame showing a code
//   encoded <time the unit was ready> <conversion ns> <encoding ns> <bytes>   every access unit
// The unit goes to the connection right after `encoded` is taken (the model's direct sink).
#include "app/capture/screen/x11/X11ScreenCapture.h"
#include "app/host/HostRuntime.h"
#include "app/terminal/TerminalBrowserOpener.h"
#include "app/terminal/TerminalDisplayChooser.h"
#include "app/terminal/TerminalHost.h"
#include "app/terminal/TerminalOptions.h"
#include "app/terminal/TerminalOutput.h"
#include "bench/glass/FrameCode.h"

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace vantorel;

namespace {

long long realtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class Trace {
public:
    explicit Trace(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {}
    ~Trace() {
        if (file_) std::fclose(file_);
    }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    bool ok() const { return file_ != nullptr; }

    // Sample thread.
    void sampled(const ScreenSample& sample) {
        if (!sample.frame) return;
        const long long now = realtimeNs();
        const FrameBuffer& frame = *sample.frame;
        const std::optional<std::uint16_t> code =
            bench::FrameCode::read({frame.data(), frame.byteSize()}, frame.width(), frame.height(), frame.stride());
        std::lock_guard guard(lock_);
        if (!code || code == lastCode_) return;
        lastCode_ = code;
        std::fprintf(file_, "grabbed %u %lld %lld\n", static_cast<unsigned>(*code), now,
                     static_cast<long long>(sample.grabDuration.count()));
    }

    // Pacing thread.
    void encoded(const ScreenVideo::Timings& timings, std::size_t bytes) {
        const long long now = realtimeNs();
        std::lock_guard guard(lock_);
        std::fprintf(file_, "encoded %lld %lld %lld %zu\n", now, static_cast<long long>(timings.conversion.count()),
                     static_cast<long long>(timings.encoding.count()), bytes);
    }

private:
    std::FILE* file_;
    std::mutex lock_;  // guards the file and lastCode_
    std::optional<std::uint16_t> lastCode_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string tracePath;
    std::optional<double> refine;
    bool oldMedia = false;
    for (auto it = arguments.begin(); it != arguments.end();) {
        if (*it == "--trace" && it + 1 != arguments.end()) {
            tracePath = *(it + 1);
            it = arguments.erase(it, it + 2);
        } else if (*it == "--refine" && it + 1 != arguments.end()) {
            refine = std::stod(*(it + 1));
            it = arguments.erase(it, it + 2);
        } else if (*it == "--old-media") {
            oldMedia = true;
            it = arguments.erase(it);
        } else {
            ++it;
        }
    }
    if (tracePath.empty()) {
        std::fprintf(stderr,
                     "usage: glass_host --trace FILE [--refine SECONDS] [--old-media] [vantorel-host options]\n");
        return 2;
    }
    TerminalOptions options;
    try {
        options = parseTerminalOptions(arguments);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "glass_host: %s\n", error.what());
        return 2;
    }
    Trace trace(tracePath);
    if (!trace.ok()) {
        std::fprintf(stderr, "glass_host: cannot write %s\n", tracePath.c_str());
        return 1;
    }
    TerminalOutput output(options.json);
    int exit = 1;
    {
        boost::asio::io_context io;
        HostRuntime::Options runtimeOptions;
        runtimeOptions.server = options.server;
        runtimeOptions.screenSource = resolveScreenSource(options.screenSource);
        runtimeOptions.chooser = std::make_shared<TerminalDisplayChooser>(io.get_executor(), 0);
        runtimeOptions.systemSound = options.systemSound;
        runtimeOptions.microphone = options.microphone;
        runtimeOptions.services.browser = std::make_shared<TerminalBrowserOpener>(io.get_executor(), false, output);
        if (refine) runtimeOptions.output.video.refineInterval = *refine;
        if (oldMedia) {
            runtimeOptions.services.connection.linkReports = false;
            runtimeOptions.services.connection.opusAudio = false;
            runtimeOptions.output.video.stillQp = 0;
        }
        runtimeOptions.output.sampled = [&trace](const ScreenSample& sample) { trace.sampled(sample); };
        runtimeOptions.output.encoded = [&trace](const ScreenVideo::Timings& timings, std::size_t bytes) {
            trace.encoded(timings, bytes);
        };
        HostRuntime runtime(io.get_executor(), std::move(runtimeOptions));
        TerminalHost::Settings settings;
        settings.shareAudio = options.shareAudio();
        TerminalHost host(io, runtime, output, settings);
        exit = host.run();
    }
    return exit;
}
