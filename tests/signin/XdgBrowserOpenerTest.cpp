/*
 * Checks that a URL reaches an external program as one unchanged argument, using a small shell
 * script in a temporary directory as that program. After open the child counts as running until
 * the io_context has run and seen its exit, so the output is read only after that.
 */
#include "app/signin/XdgBrowserOpener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class XdgBrowserOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "opener.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // Stands in for xdg-open: writes each argument on its own line.
        program = dir / "xdg-open";
        // The script changes to its own directory so that the output lands beside it, and renames
        // the finished file so that "arguments" is never seen half written.
        std::ofstream(program) << "#!/bin/sh\ncd \"$(dirname \"$0\")\" && for a in \"$@\"; do printf '%s\\n' \"$a\"; "
                                  "done > arguments.tmp && mv arguments.tmp arguments\n";
        // A file created through a stream has no execute permission, so it could not be started
        // without this.
        fs::permissions(program, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    fs::path program;
};

TEST_F(XdgBrowserOpenerTest, PassesTheUrlAsOneArgumentWithoutAShellAndReapsTheChild) {
    boost::asio::io_context io;
    vantorel::XdgBrowserOpener opener(io.get_executor(), program.string());
    // Shell syntax in the URL must reach the program verbatim and run nothing.
    const std::string url = "https://h.example/account?challenge=a;touch${IFS}" + (dir / "pwned").string() +
                            "&port=1 $(touch " + (dir / "pwned2").string() + ")";
    ASSERT_TRUE(opener.open(url));
    EXPECT_EQ(opener.running(), 1u);
    io.run_for(60s);  // returns once the child's exit has been seen
    EXPECT_EQ(opener.running(), 0u);
    std::stringstream arguments;
    arguments << std::ifstream(dir / "arguments").rdbuf();
    // The URL contains a space, so splitting it into words would give more than one line here.
    EXPECT_EQ(arguments.str(), url + "\n");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned2"));
}

TEST_F(XdgBrowserOpenerTest, ReportsFailureWhenTheProgramCannotBeStarted) {
    boost::asio::io_context io;
    vantorel::XdgBrowserOpener missing(io.get_executor(), (dir / "no-such-program").string());
    EXPECT_FALSE(missing.open("https://h.example/account"));
    // The io_context is never run: the failure comes from open itself and leaves no child counted.
    EXPECT_EQ(missing.running(), 0u);
}

}  // namespace
