#include "app/signin/XdgBrowserOpener.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readFile(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

class XdgBrowserOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "opener.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // Stands in for xdg-open: writes its pid and each argument on its own
        // line, then, when there is a fifo "hold", waits until the test writes to it.
        program = dir / "xdg-open";
        std::ofstream(program) << "#!/bin/sh\ncd \"$(dirname \"$0\")\" && echo $$ > pid && for a in \"$@\"; do "
                                  "printf '%s\\n' \"$a\"; done > arguments.tmp && mv arguments.tmp arguments\n"
                                  "[ -p hold ] && read line < hold\nexit 0\n";
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        // No private runtime directory: the opener makes its own.
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) savedRuntime = runtime;
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override {
        if (savedRuntime) ::setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
        fs::remove_all(dir);
    }

    fs::path dir;
    fs::path program;
    std::optional<std::string> savedRuntime;
};

const std::string secretUrl =
    "https://h.example/account?challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&port=4711&state="
    "SECRETSTATE0123456789abcdefghijklmnopqrstu";

TEST_F(XdgBrowserOpenerTest, OpensAPrivateRedirectFileWithoutAShellAndRemovesItOnDiscard) {
    boost::asio::io_context io;
    vantorel::XdgBrowserOpener opener(io.get_executor(), program.string());
    // Shell and HTML syntax in the URL must reach the page escaped and run nothing.
    const std::string url = "https://h.example/account?challenge=a;touch${IFS}" + (dir / "pwned").string() +
                            "&port=1 $(touch " + (dir / "pwned2").string() + ")\"><script>x</script>";
    ASSERT_TRUE(opener.open(url));
    EXPECT_EQ(opener.running(), 1u);
    io.run_for(60s);  // returns once the child's exit has been seen
    EXPECT_EQ(opener.running(), 0u);

    std::string arguments = readFile(dir / "arguments");
    ASSERT_FALSE(arguments.empty());
    ASSERT_EQ(arguments.back(), '\n');
    arguments.pop_back();
    const fs::path page = arguments;  // one argument: the page's path, nothing of the URL
    EXPECT_EQ(arguments.find("challenge"), std::string::npos);
    EXPECT_EQ(page.extension(), ".html");
    struct stat file {
    }, folder{};
    ASSERT_EQ(::lstat(page.c_str(), &file), 0);
    ASSERT_EQ(::lstat(page.parent_path().c_str(), &folder), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(readFile(page), vantorel::XdgBrowserOpener::redirectPage(url));
    EXPECT_NE(readFile(page).find("http-equiv=\"refresh\" content=\"0;url=https://h.example/account?challenge=a;"
                                  "touch${IFS}"),
              std::string::npos);
    EXPECT_EQ(readFile(page).find("<script>"), std::string::npos) << "the URL is HTML-escaped";
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned2"));

    opener.discard();
    EXPECT_FALSE(fs::exists(page));
    EXPECT_FALSE(fs::exists(page.parent_path())) << "the directory made for the page goes too";
}

TEST_F(XdgBrowserOpenerTest, UsesThePrivateRuntimeDirectoryWhenItIsOne) {
    const fs::path runtime = dir / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    boost::asio::io_context io;
    vantorel::XdgBrowserOpener opener(io.get_executor(), program.string());
    ASSERT_TRUE(opener.open(secretUrl));
    io.run_for(60s);
    const std::string arguments = readFile(dir / "arguments");
    EXPECT_EQ(fs::path(arguments.substr(0, arguments.size() - 1)).parent_path(), runtime);

    // A runtime directory others may enter is not used.
    fs::permissions(runtime, fs::perms::owner_all | fs::perms::others_exec);
    ASSERT_TRUE(opener.open(secretUrl));
    io.restart();
    io.run_for(60s);
    const std::string second = readFile(dir / "arguments");
    EXPECT_NE(fs::path(second.substr(0, second.size() - 1)).parent_path(), runtime);
    opener.discard();
    EXPECT_TRUE(fs::is_empty(runtime));
}

// Tests run as root; a forked child that becomes nobody plays another local
// user. Its exit status is `check`'s result (0 when it holds).
int lookAsNobody(const std::function<int()>& check) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST_F(XdgBrowserOpenerTest, AnotherUserReadsNeitherTheCommandLineSecretsNorThePage) {
    ASSERT_EQ(::geteuid(), 0u) << "needs root to run a process as nobody";
    // The stand-in must be reachable for nobody's look at /proc, and it waits
    // on "hold" while the other user looks.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
    ASSERT_EQ(::mkfifo((dir / "hold").c_str(), 0600), 0);
    boost::asio::io_context io;
    vantorel::XdgBrowserOpener opener(io.get_executor(), program.string());
    ASSERT_TRUE(opener.open(secretUrl));
    while (!fs::exists(dir / "arguments")) io.run_one_for(10ms);  // the stand-in has started and written them
    const std::string pid = readFile(dir / "pid").substr(0, readFile(dir / "pid").find('\n'));
    const std::string arguments = readFile(dir / "arguments");
    const std::string page = arguments.substr(0, arguments.size() - 1);

    const int looked = lookAsNobody([&] {
        // The opener's command line is readable by every user: it must hold no secret.
        std::ifstream cmdline("/proc/" + pid + "/cmdline");
        std::string line((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (line.empty()) return 1;  // could not read it: the test would prove nothing
        if (line.find(page) == std::string::npos) return 2;
        if (line.find("E9Melhoa2Ow") != std::string::npos || line.find("SECRETSTATE") != std::string::npos) return 3;
        // The page itself is out of reach.
        const int fd = ::open(page.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return 4;
        return errno == EACCES ? 0 : 5;
    });
    EXPECT_EQ(looked, 0) << "1: cmdline unreadable, 2: no page path, 3: a secret on the command line, "
                            "4: the page was readable, 5: other error";
    std::ofstream(dir / "hold") << "go\n";
    while (opener.running() > 0) io.run_one_for(10ms);
}

TEST_F(XdgBrowserOpenerTest, ReportsFailureWhenTheProgramCannotBeStarted) {
    boost::asio::io_context io;
    vantorel::XdgBrowserOpener missing(io.get_executor(), (dir / "no-such-program").string());
    EXPECT_FALSE(missing.open("https://h.example/account"));
    // The io_context is never run: the failure comes from open itself and leaves no child counted.
    EXPECT_EQ(missing.running(), 0u);
}

}  // namespace
