// capture_content_generator <display> <hard|pan|text|static> [window]: draws benchmark content on
// the X server (its root window, or with `window` a window of the screen's size) until SIGTERM. Prints "ready <share of
// pixels changed per frame>" once drawing runs.
#include "bench/capture/ContentGenerator.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "window")) {
        std::fprintf(stderr, "usage: %s <display> <hard|pan|text|static> [window]\n", argv[0]);
        return 2;
    }
    std::signal(SIGTERM, [](int) { vantorel::bench::ContentGenerator::stop(); });
    std::signal(SIGINT, [](int) { vantorel::bench::ContentGenerator::stop(); });
    try {
        vantorel::bench::ContentGenerator generator(argv[1], argv[2], 30, argc == 4);
        generator.run([](double change) {
            std::printf("ready %.3f\n", change);
            std::fflush(stdout);
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "content generator: %s\n", e.what());
        return 1;
    }
    return 0;
}
