// Standard input as lines, from a pipe (read on the executor) and from a regular file (read
// on the reader's own thread): line ends with and without "\r", a last line without "\n",
// an overlong line skipped to its end, and one end report.
#include "app/terminal/StdinLines.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace vantorel {
namespace {

const std::string input = "first\r\nsecond\n\n" + std::string(100, 'x') + "\nafter long\nlast without end";
const std::vector<std::string> expected = {"first", "second", "", "after long", "last without end"};

struct Seen {
    std::vector<std::string> lines;
    int tooLong = 0;
    int ends = 0;
};

void readAll(int fd, Seen& seen) {
    boost::asio::io_context io;
    StdinLines::Callbacks callbacks;
    callbacks.line = [&](std::string line) { seen.lines.push_back(std::move(line)); };
    callbacks.tooLong = [&] { ++seen.tooLong; };
    callbacks.end = [&] {
        ++seen.ends;
        io.stop();
    };
    StdinLines reader(io.get_executor(), callbacks, 64, fd);
    reader.start();
    io.run_for(std::chrono::seconds(20));
}

TEST(StdinLinesTest, LinesFromAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Written in two pieces, the second after the reader started.
    ASSERT_EQ(write(fds[1], input.data(), 10), 10);
    Seen seen;
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto rest = static_cast<ssize_t>(input.size() - 10);
        EXPECT_EQ(write(fds[1], input.data() + 10, static_cast<std::size_t>(rest)), rest);
        close(fds[1]);
    });
    readAll(fds[0], seen);
    writer.join();
    close(fds[0]);
    EXPECT_EQ(seen.lines, expected);
    EXPECT_EQ(seen.tooLong, 1);
    EXPECT_EQ(seen.ends, 1);
}

TEST(StdinLinesTest, LinesFromARegularFile) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs(input.c_str(), file);
    std::fflush(file);
    std::rewind(file);
    Seen seen;
    readAll(fileno(file), seen);
    std::fclose(file);
    EXPECT_EQ(seen.lines, expected);
    EXPECT_EQ(seen.tooLong, 1);
    EXPECT_EQ(seen.ends, 1);
}

TEST(StdinLinesTest, NullInputEndsAtOnce) {
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    Seen seen;
    readAll(fd, seen);
    close(fd);
    EXPECT_TRUE(seen.lines.empty());
    EXPECT_EQ(seen.ends, 1);
}

}  // namespace
}  // namespace vantorel
