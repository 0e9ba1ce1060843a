// shaped_link: the ShapedLink rig as a program, for scripts and benchmarks that
// are not C++ (bench/glass/links.mjs).
//
//   shaped_link --down SHAPE --up SHAPE [--forward PORT]...
//   shaped_link --remove-stale
//
// SHAPE is a profile name (fibre, home, dsl, mobile, poor), optionally followed
// by ":" and changes, or changes alone: "mobile", "dsl:jitter=5",
// "rate=8,delay=25,jitter=0,loss=0,buffer=65536" (rate in Mbit/s, delay and
// jitter in ms one way, loss in %, buffer in bytes). --forward makes
// 127.0.0.1:PORT in the client namespace reach the server side's PORT
// (ShapedLink::forwardToServer). Once the link is up it
// prints "ready <server namespace> <client namespace> <server address> <client
// address>", then reads commands on standard input, one a line, answering each
// with "ok" or "error <text>":
//   shape down SHAPE | shape up SHAPE
// It takes the link down at the end of its input, on SIGTERM, SIGINT or SIGHUP.
#include "tests/support/ShapedLink.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using vantorel::testing::LinkShape;
using vantorel::testing::ShapedLink;

namespace {

volatile std::sig_atomic_t stopping = 0;

LinkShape parseShape(const std::string& text) {
    LinkShape shape;
    std::string changes = text;
    if (const auto colon = text.find(':'); colon != std::string::npos || text.find('=') == std::string::npos) {
        const std::string name = text.substr(0, colon);
        const auto profile = vantorel::testing::linkProfile(name);
        if (!profile) throw std::invalid_argument("unknown profile " + name);
        shape = *profile;
        changes = colon == std::string::npos ? "" : text.substr(colon + 1);
    }
    std::stringstream items(changes);
    for (std::string item; std::getline(items, item, ',');) {
        const auto equals = item.find('=');
        if (equals == std::string::npos) throw std::invalid_argument("expected key=value, got " + item);
        const std::string key = item.substr(0, equals);
        const double value = std::stod(item.substr(equals + 1));
        if (value < 0) throw std::invalid_argument("negative " + key);
        if (key == "rate") {
            shape.megabitsPerSecond = value;
        } else if (key == "delay") {
            shape.delay = std::chrono::milliseconds(static_cast<long>(value));
        } else if (key == "jitter") {
            shape.jitter = std::chrono::milliseconds(static_cast<long>(value));
        } else if (key == "loss") {
            shape.lossPercent = value;
        } else if (key == "buffer") {
            shape.bufferBytes = static_cast<std::size_t>(value);
        } else {
            throw std::invalid_argument("unknown key " + key);
        }
    }
    return shape;
}

}  // namespace

int main(int argc, char** argv) {
    std::string down = "fibre";
    std::string up = "fibre";
    std::vector<std::uint16_t> forwards;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--remove-stale") {
            if (auto why = ShapedLink::unavailable()) {
                std::cerr << "shaped_link: " << *why << "\n";
                return 1;
            }
            std::cout << "removed " << ShapedLink::removeStale() << "\n";
            return 0;
        }
        if (a == "--forward" && i + 1 < argc) {
            forwards.push_back(static_cast<std::uint16_t>(std::stoi(argv[++i])));
        } else if ((a == "--down" || a == "--up") && i + 1 < argc) {
            (a == "--down" ? down : up) = argv[++i];
        } else {
            std::cerr << "usage: shaped_link --down SHAPE --up SHAPE [--forward PORT]... | --remove-stale\n";
            return 2;
        }
    }
    if (auto why = ShapedLink::unavailable()) {
        std::cout << "unavailable " << *why << std::endl;
        return 77;
    }
    struct sigaction action {};
    action.sa_handler = [](int) { stopping = 1; };
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    try {
        ShapedLink link(parseShape(down), parseShape(up));
        for (std::uint16_t port : forwards) link.forwardToServer(port);
        std::cout << "ready " << link.serverNamespace() << " " << link.clientNamespace() << " "
                  << ShapedLink::serverAddress << " " << ShapedLink::clientAddress << std::endl;
        std::string pending;
        while (!stopping) {
            pollfd input{0, POLLIN, 0};
            if (::poll(&input, 1, 200) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::stringstream line(pending.substr(0, end));
                pending.erase(0, end + 1);
                std::string verb, way, shape;
                line >> verb >> way >> shape;
                try {
                    if (verb != "shape" || (way != "down" && way != "up")) throw std::invalid_argument("unknown command");
                    link.shape(way == "down" ? ShapedLink::Direction::down : ShapedLink::Direction::up,
                               parseShape(shape));
                    std::cout << "ok" << std::endl;
                } catch (const std::exception& error) {
                    std::cout << "error " << error.what() << std::endl;
                }
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "shaped_link: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
