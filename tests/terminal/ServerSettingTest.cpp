// Where the host programs find their session server without --server: the person's own
// configuration file over the system-wide ones (XDG), the built-in default last, and the
// settings field's saving into the person's file.
#include "app/host/DefaultServer.h"
#include "app/host/ServerSetting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder tree of its own and a map that stands in for the process environment,
// so the search for vantorel.conf runs over files the test wrote and not over those of the account
// running it. write() puts a file where the lookup expects it, environment() hands the map to
// ServerSetting, and read() returns a file's text for comparison. HOME leads to home/.config, and
// XDG_CONFIG_DIRS names site before xdg, which sets the precedence the cases rely on.
class ServerSettingFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The random number keeps test processes that run at the same time apart; in a shared
        // folder, one's remove_all would delete the other's files.
        root_ = fs::temp_directory_path() / ("vantorel-server-setting-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
        variables_ = {{"HOME", (root_ / "home").string()},
                      {"XDG_CONFIG_DIRS", (root_ / "site").string() + ":" + (root_ / "xdg").string()}};
    }
    void TearDown() override { fs::remove_all(root_); }

    // `folder` is relative to root_. A second call for the same folder replaces the text, and the
    // temporary stream closes at the end of its statement, so the file is complete before anything
    // loads it.
    void write(const std::string& folder, const std::string& text) {
        fs::create_directories(root_ / folder / "vantorel");
        std::ofstream(root_ / folder / "vantorel" / "vantorel.conf") << text;
    }
    ServerSetting::Environment environment() const {
        // A name not in the map gives nullptr, as getenv does for an unset variable. The lambda
        // holds `this` and returns pointers into variables_, so it must not outlive the fixture.
        return [this](const char* name) -> const char* {
            const auto it = variables_.find(name);
            return it == variables_.end() ? nullptr : it->second.c_str();
        };
    }
    std::string read(const fs::path& file) const {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path root_;
    std::map<std::string, std::string> variables_;
};

TEST_F(ServerSettingFiles, ThePersonsFileOverTheSystemsInOrderThenTheBuiltInDefault) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string server;
        std::string from;  // folder under the test's root; empty: built in
        std::size_t problems;
    };
    const std::vector<Case> cases = {
        {"no file", {}, defaultServer, "", 0},
        {"the system's",
         {{"xdg", "server = https://sessions.example.org\n"}},
         "https://sessions.example.org",
         "xdg",
         0},
        {"the first system folder over the next",
         {{"site", "server=https://site.example.org"}, {"xdg", "server = https://sessions.example.org\n"}},
         "https://site.example.org",
         "site",
         0},
        {"the person's over the system's",
         {{"home/.config", "# mine\n\n[vantorel]\n  server =  https://mine.example.org  \n"},
          {"xdg", "server = https://sessions.example.org\n"}},
         "https://mine.example.org",
         "home/.config",
         0},
        {"a file without server is passed over",
         {{"home/.config", "colour = blue\n"}, {"xdg", "server = https://sessions.example.org\n"}},
         "https://sessions.example.org",
         "xdg",
         0},
        {"the last server line of a file counts",
         {{"xdg", "server = https://old.example.org\nserver = https://new.example.org\n"}},
         "https://new.example.org",
         "xdg",
         0},
        {"an address that is not https is skipped and said",
         {{"home/.config", "server = http://example.org\n"}, {"xdg", "server = https://sessions.example.org\n"}},
         "https://sessions.example.org",
         "xdg",
         1},
        {"plain http on loopback is an address",
         {{"xdg", "server = http://127.0.0.1:8080\n"}},
         "http://127.0.0.1:8080",
         "xdg",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A home/.config file left from the case before would outrank this case's xdg file.
        // write() creates the tree again; in the case without files even root_ is missing.
        fs::remove_all(root_);
        for (const auto& [folder, text] : c.files) write(folder, text);
        const ServerSetting setting = ServerSetting::load(environment());
        EXPECT_EQ(setting.server, c.server);
        // The built-in default has no file, so `from` is then compared with an empty path.
        EXPECT_EQ(setting.from, c.from.empty() ? fs::path() : root_ / c.from / "vantorel" / "vantorel.conf");
        EXPECT_EQ(setting.problems.size(), c.problems);
    }
}

TEST_F(ServerSettingFiles, XdgConfigHomeAndTheDefaultSystemFolder) {
    // Replaces the whole map, so XDG_CONFIG_DIRS is unset too. HOME stays, which shows that
    // XDG_CONFIG_HOME wins over HOME/.config.
    variables_ = {{"XDG_CONFIG_HOME", (root_ / "config").string()}, {"HOME", (root_ / "home").string()}};
    EXPECT_EQ(ServerSetting::userFile(environment()), root_ / "config" / "vantorel" / "vantorel.conf");
    // Without XDG_CONFIG_DIRS the system's folder is /etc/xdg; this machine has no such file.
    if (!fs::exists("/etc/xdg/vantorel/vantorel.conf")) {
        EXPECT_EQ(ServerSetting::load(environment()).server, defaultServer);
    }
}

TEST_F(ServerSettingFiles, SavingKeepsThePersonsOtherLinesAndIsReadBack) {
    // The server line stands between two others, so the text read back shows that it is replaced
    // where it stands, not added at the end.
    write("home/.config", "# chosen by me\nserver = https://old.example.org\ncolour = blue\n");
    write("xdg", "server = https://sessions.example.org\n");
    ServerSetting::saveForUser("https://new.example.org", environment());
    const fs::path file = root_ / "home/.config/vantorel/vantorel.conf";
    EXPECT_EQ(read(file), "# chosen by me\nserver = https://new.example.org\ncolour = blue\n");
    EXPECT_EQ(ServerSetting::load(environment()).server, "https://new.example.org");

    // With the home folder gone, saving has to create the folders as well as the file.
    fs::remove_all(root_ / "home");
    ServerSetting::saveForUser("https://fresh.example.org", environment());
    EXPECT_EQ(read(file), "server = https://fresh.example.org\n");

    // Refused: nothing changes.
    for (const char* bad : {"http://example.org", "https://a.example.org\nserver = https://b.example.org", ""}) {
        SCOPED_TRACE(bad);
        // The value with a line break would put two server lines into the file, and as the last
        // one counts, b.example.org would win.
        EXPECT_THROW(ServerSetting::saveForUser(bad, environment()), std::runtime_error);
        EXPECT_EQ(read(file), "server = https://fresh.example.org\n");
    }
}

}  // namespace
}  // namespace vantorel
