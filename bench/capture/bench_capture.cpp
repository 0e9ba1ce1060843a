// bench_capture: screen capture and H.264 encoding of a 1920 x 1080 Xvfb screen, ours next to
// ffmpeg's x11grab + libx264, on the same display in the same run.
//
// For each content ("hard", "pan", "text", "static", drawn by capture_content_generator) and
// each candidate x264 preset it runs
//   ffmpeg -f x11grab -framerate 30 -video_size WxH -i :N -t S -c:v libx264 -preset P
//          -tune zerolatency -profile:v baseline -pix_fmt yuv420p -g 24 -b:v 5M -f null -
// for the given time and then, for each still-screen setting asked for (the app's sharpening of
// a still screen, and the old pacing with a refinement interval), our whole
// pipeline (X11 stream, CaptureOutput, ScreenVideo, hand-off to a main executor), and prints
// per-frame grab, conversion and encode times (median, p99), frames and bytes per second (ours
// from this run, ffmpeg's from its quality run's stream), the CPU of each pipeline in cores (CPU
// seconds / wall seconds), the X server's CPU while each ran, and our CPU as a share of ffmpeg's.
//
// Then the picture each one delivers: a shorter run of each writes its encoded stream and the
// captured frame behind every access unit (ours through CaptureOutput's inspection hook,
// ffmpeg's by splitting x11grab's frames between libx264 and a raw file; both in /dev/shm unless
// --quality-folder names another place; ours written by a thread of its own, so that the
// pacing thread only copies each frame; the run's frames grabbed and units encoded are printed,
// as a missed frame shows in the picture), and one ffmpeg
// command decodes each stream, turns it back into RGB (limited-range BT.601, as both streams
// were made) and compares it with its captured frames: PSNR over R, G and B, and SSIM. The
// comparison is in RGB so that neither pipeline's own colour conversion is the reference.
// Frames are paired by their order (one frame off gives 22 instead of 46 dB on "pan"). The same
// evaluator for both, so a cheaper setting cannot win by a worse picture. The CPU figures
// come from the runs without these files.
//
// Usage: bench_capture [--seconds 20] [--presets ultrafast,superfast] [--contents hard,pan,text,static]
//                      [--threads N (default the app's; 0: x264 decides)] [--quality-seconds 3 (0: none)]
//                      [--refine S,S... (the old pacing: ScreenVideo's refineInterval without the
//                       sharpening, each next to the same ffmpeg runs)] [--still-qp Q,Q... (the
//                       sharpening's goal; default the app's, 0: the old pacing without refinements)]
// The quality columns give the mean over the run's units and the last unit's PSNR (what a still
// screen settles at), and the units of the quality run.
//                      [--quality-folder DIR (keeps the quality runs' streams and frames there)]
#include "app/capture/controller/CaptureController.h"
#include "app/capture/screen/x11/X11ScreenCapture.h"
#include "tests/support/XvfbServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. Both spawned children get our environment through
// it.
extern char** environ;

namespace {

namespace asio = boost::asio;
using namespace vantorel;
using Clock = std::chrono::steady_clock;

// Empty parts are dropped: "hard,,pan," gives two entries, and an empty text gives none, so the
// loop over it in main does nothing.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, ',');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// User and system time together, as grabbing the screen spends time in the kernel as well.
double cpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Covers all threads of this process, including capture and encoder threads, but not child
// processes: the generator and ffmpeg stay out of our figure.
double selfCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

// CPU seconds a process has used so far (utime + stime from /proc).
double processCpu(pid_t pid) {
    // The second field is the program name in parentheses and may itself contain spaces or
    // parentheses, so parsing starts after the last ')'. If the process is gone, the text is empty
    // and the result is 0.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), {});
    auto close = content.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(content.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    // Counts fields as the proc manual does: the first one after the name is number 3, and 14 and
    // 15 are user and system time in clock ticks. With 100 ticks per second, 250 ticks are 2.5 s.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Percentiles {
    double median = 0, p99 = 0;
};

// Takes a copy because it sorts. The index is q * n rounded down: 600 values give entries 300 and
// 594, and a single value serves as both. An empty input gives zeros.
Percentiles percentiles(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
    };
    return {at(0.5), at(0.99)};
}

struct OurResult {
    Percentiles grab, convert, encode;  // milliseconds
    double framesPerSecond = 0, bytesPerSecond = 0, cores = 0, serverCores = 0;
    long grabbed = 0, encoded = 0;  // frames the stream delivered, units the encoder made
    double recordMs = 0;            // quality runs: the longest the pacing thread spent handing a frame over
};

// ok starts false, so the early returns for a failed pipe or spawn count as failures.
struct FfmpegResult {
    double cores = 0, serverCores = 0, framesPerSecond = 0;
    bool ok = false;
};

// Where a quality run writes the encoded stream and the captured frames (raw BGRX, one per unit).
struct QualityFiles {
    std::string stream, frames;
};

// Writes a quality run's access units and frames from a thread of its own. The pacing thread
// only copies the frame into one of `depth` buffers made beforehand (a fresh 8 MB buffer's page
// faults alone held it up to 18 ms): writing 8 MB a frame there made it miss frames (text then
// moved 24 px between units instead of 12, and read 27 instead of 36 dB). When every buffer
// waits for the disk, the copy waits too (the longest hand-over is printed).
class QualityRecorder {
public:
    QualityRecorder(const QualityFiles& files, std::size_t frameBytes, std::size_t depth = 16)
        : stream_(std::fopen(files.stream.c_str(), "wb"), std::fclose),
          frames_(std::fopen(files.frames.c_str(), "wb"), std::fclose) {
        if (!stream_ || !frames_) throw std::runtime_error("cannot write the quality files");
        spare_.resize(depth);
        for (Item& item : spare_) {
            item.pixels.assign(frameBytes, 0);
            item.unit.reserve(1 << 20);
        }
        writer_ = std::thread([this] { write(); });
    }
    ~QualityRecorder() {
        {
            std::lock_guard guard(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        writer_.join();
    }
    QualityRecorder(const QualityRecorder&) = delete;
    QualityRecorder& operator=(const QualityRecorder&) = delete;

    // Pacing thread: queues the unit and a copy of its frame's pixels.
    void record(const FrameBuffer& frame, const Bytes& unit) {
        std::unique_lock guard(mutex_);
        wake_.wait(guard, [&] { return !spare_.empty(); });
        Item item = std::move(spare_.back());
        spare_.pop_back();
        guard.unlock();
        const std::size_t row = static_cast<std::size_t>(frame.width()) * 4;
        item.pixels.resize(row * static_cast<std::size_t>(frame.height()));
        for (int y = 0; y < frame.height(); ++y)
            std::memcpy(item.pixels.data() + row * static_cast<std::size_t>(y),
                        frame.data() + static_cast<std::size_t>(y) * frame.stride(), row);
        item.unit.assign(unit.begin(), unit.end());
        guard.lock();
        queued_.push_back(std::move(item));
        guard.unlock();
        wake_.notify_all();
    }

private:
    struct Item {
        std::vector<std::uint8_t> unit, pixels;
    };
    void write() {
        std::unique_lock guard(mutex_);
        while (true) {
            wake_.wait(guard, [&] { return done_ || !queued_.empty(); });
            if (queued_.empty()) return;
            Item item = std::move(queued_.front());
            queued_.pop_front();
            guard.unlock();
            std::fwrite(item.unit.data(), 1, item.unit.size(), stream_.get());
            std::fwrite(item.pixels.data(), 1, item.pixels.size(), frames_.get());
            guard.lock();
            spare_.push_back(std::move(item));
            wake_.notify_all();
        }
    }

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream_, frames_;
    std::mutex mutex_;  // guards the fields below
    std::condition_variable wake_;
    std::deque<Item> queued_;
    std::vector<Item> spare_;
    bool done_ = false;
    std::thread writer_;  // last: started once the rest is there
};

struct StillSetting {
    double refine = 0;  // ScreenVideo::Settings::refineInterval
    int stillQp = 0;    // ScreenVideo::Settings::stillQp
};

OurResult runOurs(const std::string& display, pid_t server, const std::string& preset, int threads,
                  StillSetting still, int seconds, const QualityFiles* quality = nullptr) {
    asio::io_context context;
    // Hand-offs arrive from other threads: keep the loop running between them.
    auto work = asio::make_work_guard(context);
    std::mutex statsMutex;
    std::vector<double> grabs, conversions, encodes;
    double recordMs = 0;
    grabs.reserve(4000);
    conversions.reserve(4000);
    encodes.reserve(4000);

    CaptureController::Settings settings;
    settings.output.video.preset = preset;
    settings.output.video.threads = threads;
    settings.output.video.refineInterval = still.refine;
    settings.output.video.stillQp = still.stillQp;
    settings.output.sampled = [&](const ScreenSample& sample) {
        if (!sample.frame) return;
        std::lock_guard guard(statsMutex);
        grabs.push_back(std::chrono::duration<double, std::milli>(sample.grabDuration).count());
    };
    settings.output.encoded = [&](const ScreenVideo::Timings& timings, std::size_t) {
        std::lock_guard guard(statsMutex);
        if (timings.conversion.count() > 0)
            conversions.push_back(std::chrono::duration<double, std::milli>(timings.conversion).count());
        encodes.push_back(std::chrono::duration<double, std::milli>(timings.encoding).count());
    };
    std::unique_ptr<QualityRecorder> recorder;
    if (quality) {
        recorder = std::make_unique<QualityRecorder>(*quality, std::size_t{1920} * 1080 * 4);
        settings.output.inspected = [&](const FrameBuffer& frame, const Bytes& unit) {
            const auto began = Clock::now();
            recorder->record(frame, unit);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
            std::lock_guard guard(statsMutex);
            recordMs = std::max(recordMs, ms);
        };
    }
    auto controller = CaptureController::create(context.get_executor(), std::make_shared<X11ScreenCapture>(display),
                                                nullptr, settings);
    std::size_t frames = 0, bytes = 0;
    controller->onVideo = [&](Bytes unit, ContinuousClock::time_point) -> asio::awaitable<void> {
        ++frames;
        bytes += unit.size();
        co_return;
    };
    controller->onFailure = [](std::exception_ptr) { std::cerr << "capture failed\n"; };

    const double cpuBefore = selfCpu(), serverBefore = processCpu(server);
    const auto wallBefore = Clock::now();
    bool started = false;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            co_await controller->chooseDisplay(nullptr);
            co_await controller->start(nullptr);
        },
        [&](std::exception_ptr error) {
            started = true;
            if (error) std::cerr << "capture did not start\n";
        });
    context.run_for(std::chrono::seconds(seconds));
    bool stopped = false;
    asio::co_spawn(context, controller->stop(), [&](std::exception_ptr) { stopped = true; });
    while (!stopped) context.run_one_for(std::chrono::milliseconds(100));
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const double cpu = selfCpu() - cpuBefore, serverCpu = processCpu(server) - serverBefore;
    (void)started;

    std::lock_guard guard(statsMutex);
    OurResult result;
    result.grab = percentiles(grabs);
    result.convert = percentiles(conversions);
    result.encode = percentiles(encodes);
    result.grabbed = static_cast<long>(grabs.size());
    result.encoded = static_cast<long>(frames);
    result.recordMs = recordMs;
    result.framesPerSecond = frames / wall;
    result.bytesPerSecond = bytes / wall;
    result.cores = cpu / wall;
    result.serverCores = serverCpu / wall;
    return result;
}

// Starts ffmpeg with `args` (its program name first), its standard output discarded; the read end
// of its standard error, which the caller closes, or -1 when it did not start.
int spawnFfmpeg(std::vector<std::string>& args, pid_t& pid) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    return fds[0];
}

FfmpegResult runFfmpeg(const std::string& display, pid_t server, const std::string& preset, int seconds,
                       const QualityFiles* quality = nullptr) {
    std::vector<std::string> args = {
        "ffmpeg",     "-nostdin", "-hide_banner", "-loglevel", "quiet", "-stats", "-f", "x11grab",
        "-framerate", "30",       "-video_size",  "1920x1080", "-i",    display,  "-t", std::to_string(seconds)};
    const std::vector<std::string> encoder = {"-c:v",        "libx264",    "-preset",  preset,     "-tune",
                                              "zerolatency", "-profile:v", "baseline", "-pix_fmt", "yuv420p",
                                              "-g",          "24",         "-b:v",     "5M"};
    if (quality) {
        // Every grabbed frame goes both to libx264 and, as grabbed, to the raw file.
        args.insert(args.end(), {"-filter_complex", "[0:v]split[encode][keep]", "-map", "[encode]"});
        args.insert(args.end(), encoder.begin(), encoder.end());
        args.insert(args.end(), {"-fps_mode", "passthrough", "-f", "h264", "-y", quality->stream, "-map", "[keep]",
                                 "-fps_mode", "passthrough", "-t", std::to_string(seconds), "-c:v", "rawvideo", "-f",
                                 "rawvideo", "-y", quality->frames});
    } else {
        args.insert(args.end(), encoder.begin(), encoder.end());
        args.insert(args.end(), {"-f", "null", "-"});
    }
    // Its progress lines ("frame=  600 fps= 30 ...") on stderr tell how many frames it encoded.
    const double serverBefore = processCpu(server);
    const auto wallBefore = Clock::now();
    pid_t pid = -1;
    FfmpegResult result;
    const int stderrFd = spawnFfmpeg(args, pid);
    if (stderrFd < 0) return result;
    std::string progress;
    char buffer[4096];
    for (ssize_t n; (n = read(stderrFd, buffer, sizeof buffer)) > 0;)
        progress.append(buffer, static_cast<std::size_t>(n));
    close(stderrFd);
    long frames = 0;
    if (auto at = progress.rfind("frame="); at != std::string::npos) frames = std::atol(progress.c_str() + at + 6);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.cores = cpuSeconds(usage) / wall;
    result.framesPerSecond = frames / wall;
    result.serverCores = (processCpu(server) - serverBefore) / wall;
    return result;
}

struct Quality {
    double psnr = 0, ssim = 0;
    double lastPsnr = 0;  // of the last frame
    long frames = 0;
    bool ok = false;
};

// Decodes `stream` and compares it frame by frame with the raw BGRX frames it was made from.
Quality evaluate(const QualityFiles& files, int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<std::string> args = {
        "ffmpeg",
        "-nostdin",
        "-hide_banner",
        "-loglevel",
        "info",
        "-f",
        "h264",
        "-i",
        files.stream,
        "-f",
        "rawvideo",
        "-pix_fmt",
        "bgr0",
        "-video_size",
        size,
        "-i",
        files.frames,
        "-filter_complex",
        "[0:v]settb=1/30,setpts=N,scale=in_color_matrix=bt601:in_range=tv,format=gbrp,split[d1][d2];"
        "[1:v]settb=1/30,setpts=N,format=gbrp,split[r1][r2];"
        "[d1][r1]psnr=stats_file=" + files.stream + ".psnr[p];[d2][r2]ssim[s]",
        "-map",
        "[p]",
        "-f",
        "null",
        "-",
        "-map",
        "[s]",
        "-f",
        "null",
        "-"};
    Quality result;
    pid_t pid = -1;
    const int stderrFd = spawnFfmpeg(args, pid);
    if (stderrFd < 0) return result;
    std::string log;
    char buffer[4096];
    for (ssize_t n; (n = read(stderrFd, buffer, sizeof buffer)) > 0;) log.append(buffer, static_cast<std::size_t>(n));
    close(stderrFd);
    int status = 0;
    waitpid(pid, &status, 0);
    // "[Parsed_psnr_.. @ ..] PSNR r:38.1 g:.. b:.. average:38.0 min:.." and "SSIM R:.. G:.. B:.. All:0.97 (15.2)".
    const auto psnr = log.find(" average:"), ssim = log.find(" All:");
    const auto frames = log.rfind("frame=");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || psnr == std::string::npos || ssim == std::string::npos) {
        std::fprintf(stderr, "quality evaluation failed:\n%s\n",
                     log.substr(log.size() > 2000 ? log.size() - 2000 : 0).c_str());
        return result;
    }
    result.psnr = std::atof(log.c_str() + psnr + 9);
    result.ssim = std::atof(log.c_str() + ssim + 5);
    if (frames != std::string::npos) result.frames = std::atol(log.c_str() + frames + 6);
    // One line per frame: "n:3 mse_avg:.. mse_r:.. .. psnr_avg:38.12 psnr_r:..".
    std::ifstream stats(files.stream + ".psnr");
    for (std::string line; std::getline(stats, line);) {
        if (const auto at = line.find("psnr_avg:"); at != std::string::npos) {
            const std::string value = line.substr(at + 9, line.find(' ', at) - at - 9);
            result.lastPsnr = value == "inf" ? 99.0 : std::atof(value.c_str());
        }
    }
    std::filesystem::remove(files.stream + ".psnr");
    result.ok = true;
    return result;
}

// The generator is expected next to this executable, whatever the working directory is.
std::string generatorPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "capture_content_generator").string();
}

// Starts the content generator and waits for its "ready" line; returns its pid.
pid_t startGenerator(const std::string& display, const std::string& kind, double& change) {
    // Returns -1 on failure, and then no child is left behind. `change` is written only on
    // success.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string path = generatorPath();
    std::vector<std::string> args = {path, display, kind};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With our write end closed, a generator that exits early ends the read below instead of
    // hanging it.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    // Read byte by byte up to the line end. The generator prints nothing after this line, so the
    // pipe can be closed while it goes on drawing.
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(fds[0]);
    // Anything else, an empty line included, means that drawing did not start. The child is killed
    // and also reaped, so no zombie remains.
    if (line.rfind("ready", 0) != 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    // The number starts after "ready ": "ready 0.874" gives 0.874.
    change = std::stod(line.substr(6));
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 20;
    int threads = ScreenVideo::Settings{}.threads;
    std::vector<double> refines;
    std::vector<int> stillQps = {ScreenVideo::Settings{}.stillQp, 0};
    int qualitySeconds = 3;
    std::string keepFolder;  // the quality runs' streams and frames stay there when given
    std::vector<std::string> presets = {"ultrafast", "superfast"};
    std::vector<std::string> contents = {"hard", "pan", "text", "static"};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--seconds")
            seconds = std::stoi(value);
        else if (option == "--presets")
            presets = split(value);
        else if (option == "--contents")
            contents = split(value);
        else if (option == "--threads")
            threads = std::stoi(value);
        else if (option == "--refine") {
            refines.clear();
            for (const std::string& r : split(value)) refines.push_back(std::stod(r));
        } else if (option == "--still-qp") {
            stillQps.clear();
            for (const std::string& q : split(value)) stillQps.push_back(std::stoi(q));
        } else if (option == "--quality-seconds")
            qualitySeconds = std::stoi(value);
        else if (option == "--quality-folder")
            keepFolder = value;
        else {
            std::cerr << "unknown option " << option << "\n";
            return 2;
        }
    }

    std::vector<StillSetting> stills;
    for (const int q : stillQps) stills.push_back({0, q});
    for (const double r : refines) stills.push_back({r, 0});

    test::XvfbServer server;
    const std::string display = server.displayName();
    std::printf("bench_capture: 1920x1080 Xvfb %s, %d s per run, x264 threads %d, %ld cores\n\n", display.c_str(),
                seconds, threads, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf(
        "| content | changed | preset | grab ms med/p99 | convert ms med/p99 | encode ms med/p99 | fps ours/ffmpeg | "
        "kB/s ours/ffmpeg | ours cores | ffmpeg cores | ours/ffmpeg | CPU ms per frame ours/ffmpeg | X server cores "
        "ours/ffmpeg "
        "| PSNR dB ours/ffmpeg | last unit's PSNR dB ours/ffmpeg | SSIM ours/ffmpeg | frames compared ours/ffmpeg | quality run ours: grabbed / "
        "encoded, longest hand-over ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    int status = 0;
    for (const std::string& content : contents) {
        double change = 0;
        pid_t generator = startGenerator(display, content, change);
        if (generator < 0) {
            std::fprintf(stderr, "could not start the content generator for %s\n", content.c_str());
            return 1;
        }
        // The content starts over with a new generator, so that the two quality runs see the
        // same frames (the content changes along its cycle: a 3 s window of "text" read from
        // 26.7 to 35.8 dB in different runs).
        auto restartGenerator = [&] {
            kill(generator, SIGTERM);
            waitpid(generator, nullptr, 0);
            double ignored = 0;
            generator = startGenerator(display, content, ignored);
            return generator >= 0;
        };
        for (const std::string& preset : presets) {
            const FfmpegResult theirs = runFfmpeg(display, server.pid(), preset, seconds);
            if (!theirs.ok) status = 1;
            // In memory where there is a tmpfs: nothing waits for the disk.
            const std::filesystem::path scratch =
                std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
            const std::filesystem::path folder =
                keepFolder.empty() ? scratch / "vantorel-bench-quality" : std::filesystem::path(keepFolder);
            Quality theirQuality;
            double theirBytesPerSecond = 0;
            if (qualitySeconds > 0) {
                std::filesystem::create_directories(folder);
                const std::string name = content + "-" + preset;
                const QualityFiles theirFiles{(folder / (name + "-ffmpeg.h264")).string(),
                                              (folder / (name + "-ffmpeg.bgrx")).string()};
                if (!restartGenerator()) return 1;
                if (!runFfmpeg(display, server.pid(), preset, qualitySeconds, &theirFiles).ok) status = 1;
                theirQuality = evaluate(theirFiles, 1920, 1080);
                theirBytesPerSecond =
                    static_cast<double>(std::filesystem::file_size(theirFiles.stream)) / qualitySeconds;
                std::filesystem::remove(theirFiles.frames);
                if (!theirQuality.ok) status = 1;
            }
            for (const StillSetting& still : stills) {
                const OurResult ours = runOurs(display, server.pid(), preset, threads, still, seconds);
                Quality ourQuality;
                OurResult ourQualityRun;
                if (qualitySeconds > 0) {
                    char name[160];
                    std::snprintf(name, sizeof name, "%s-%s-refine%g-qp%d-ours", content.c_str(), preset.c_str(),
                                  still.refine, still.stillQp);
                    const QualityFiles ourFiles{(folder / (std::string(name) + ".h264")).string(),
                                                (folder / (std::string(name) + ".bgrx")).string()};
                    if (!restartGenerator()) return 1;
                    ourQualityRun = runOurs(display, server.pid(), preset, threads, still, qualitySeconds, &ourFiles);
                    ourQuality = evaluate(ourFiles, 1920, 1080);
                    if (keepFolder.empty()) std::filesystem::remove(ourFiles.frames);
                    if (!ourQuality.ok) status = 1;
                }
                auto perFrame = [](double cores, double fps) { return fps > 0 ? cores * 1000 / fps : 0.0; };
                char label[64];
                if (still.stillQp > 0) {
                    std::snprintf(label, sizeof label, "still sharpened to qp %d", still.stillQp);
                } else {
                    std::snprintf(label, sizeof label, "old pacing, refine %g s", still.refine);
                }
                std::printf(
                    "| %s | %.0f %% | %s, %s | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f | %.1f / %.1f | %.0f / "
                    "%.0f | %.3f | %.3f | %.2f | %.1f / %.1f | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f | %.4f / %.4f | "
                    "%ld / %ld | %ld / %ld, %.1f |\n",
                    content.c_str(), change * 100, preset.c_str(), label, ours.grab.median, ours.grab.p99,
                    ours.convert.median, ours.convert.p99, ours.encode.median, ours.encode.p99, ours.framesPerSecond,
                    theirs.framesPerSecond, ours.bytesPerSecond / 1000, theirBytesPerSecond / 1000, ours.cores,
                    theirs.cores, theirs.cores > 0 ? ours.cores / theirs.cores : 0.0,
                    perFrame(ours.cores, ours.framesPerSecond), perFrame(theirs.cores, theirs.framesPerSecond),
                    ours.serverCores, theirs.serverCores, ourQuality.psnr, theirQuality.psnr, ourQuality.lastPsnr,
                    theirQuality.lastPsnr, ourQuality.ssim,
                    theirQuality.ssim, ourQuality.frames, theirQuality.frames, ourQualityRun.grabbed,
                    ourQualityRun.encoded, ourQualityRun.recordMs);
                std::fflush(stdout);
            }
            if (keepFolder.empty()) std::filesystem::remove_all(folder);
        }
        kill(generator, SIGTERM);
        waitpid(generator, nullptr, 0);
    }
    return status;
}
