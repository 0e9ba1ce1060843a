// The panel as assistive technology meets it: the real app's widgets on a private Xvfb with
// openbox, Qt's AT-SPI bridge on a private session bus (whose a11y bus at-spi-bus-launcher
// starts), read by a pyatspi client, as a screen reader reads them. In each layout the tree
// holds the controls with their names, roles and states; status changes (remote control's
// prompt and indicator among them) are announced as alerts.
#include "tests/ui/panel/PanelFixture.h"

#include "app/ui/panel/Announcer.h"
#include "app/ui/panel/CompactStrip.h"
#include "app/ui/panel/ControlBar.h"
#include "app/ui/panel/ExpandedPanel.h"
#include "app/ui/panel/PanelView.h"
#include "app/ui/panel/SessionControls.h"
#include "app/ui/panel/SettingsPopover.h"
#include "app/ui/panel/WelcomeScreen.h"

#include <boost/json.hpp>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifndef VANTOREL_ATSPI_TREE
#error "VANTOREL_ATSPI_TREE names the pyatspi client"
#endif

namespace vantorel::test {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// A private D-Bus session bus for this program, started before anything else (Qt's bridge
// reads the address when the application starts), with accessibility switched on for Qt.
struct SessionBus {
    SessionBus() {
        // A runtime directory of its own: at-spi-bus-launcher puts the a11y bus's socket there
        // (else under ~/.cache, shared with every other run on the machine).
        char dir[] = "/tmp/vantorel-a11y-XXXXXX";
        if (::mkdtemp(dir)) {
            runtime = dir;
            ::setenv("XDG_RUNTIME_DIR", dir, 1);
        }
        FILE* out = ::popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
        char address[512] = {};
        char pid[32] = {};
        if (out && std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out)) {
            std::string text(address);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            ::setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
            ::setenv("VANTOREL_TEST_SESSION_BUS", "1", 1);
            daemon = std::atoi(pid);
        }
        if (out) ::pclose(out);
        ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        ::unsetenv("NO_AT_BRIDGE");
    }
    ~SessionBus() {
        if (daemon > 0) ::kill(daemon, SIGTERM);
        std::error_code ignored;
        if (!runtime.empty()) std::filesystem::remove_all(runtime, ignored);
    }
    pid_t daemon = 0;
    std::string runtime;
};
const SessionBus sessionBus;

struct Node {
    std::string role, name;
    std::vector<std::string> states;
    bool has(const std::string& state) const {
        return std::find(states.begin(), states.end(), state) != states.end();
    }
};

class PanelAccessibilityTest : public PanelFixture {
protected:
    PanelView& view() { return shell->view(); }
    ExpandedPanel& expanded() { return *view().expanded(); }
    SessionControls& controls() { return *expanded().controls(); }

    /// The showing part of this application's accessible tree, read through the AT-SPI bus
    /// while the event loop runs (the bridge answers on it).
    std::vector<Node> tree() {
        QProcess client;
        client.start(QStringLiteral(VANTOREL_PYTHON), {QStringLiteral(VANTOREL_ATSPI_TREE), QStringLiteral("tree"),
                                                 QCoreApplication::applicationName()});
        // An event loop that wakes for each D-Bus request at once (a polling wait would add its
        // period to every one of the client's calls).
        if (client.state() != QProcess::NotRunning) {
            QEventLoop loop;
            QObject::connect(&client, &QProcess::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        EXPECT_EQ(client.state(), QProcess::NotRunning);
        std::vector<Node> nodes;
        const QByteArray errors = client.readAllStandardError();
        if (!errors.trimmed().isEmpty()) ADD_FAILURE() << "the AT-SPI client says: " << errors.toStdString();
        for (const QByteArray& line : client.readAllStandardOutput().split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            const json::object o = json::parse(line.toStdString()).as_object();
            if (o.contains("error")) {
                ADD_FAILURE() << o.at("error").as_string() << "\n" << client.readAllStandardError().toStdString();
                continue;
            }
            Node node{std::string(o.at("role").as_string()), std::string(o.at("name").as_string()), {}};
            for (const auto& s : o.at("states").as_array()) node.states.emplace_back(s.as_string());
            nodes.push_back(std::move(node));
        }
        return nodes;
    }

    /// The node with `role` and `name`, or null.
    static const Node* find(const std::vector<Node>& nodes, const std::string& role, const std::string& name) {
        for (const Node& node : nodes)
            if (node.role == role && node.name == name) return &node;
        return nullptr;
    }

    static std::string listing(const std::vector<Node>& nodes) {
        std::string text;
        for (const Node& node : nodes) {
            text += node.role + " \"" + node.name + "\" [";
            for (const auto& s : node.states) text += s + " ";
            text += "]\n";
        }
        return text;
    }

    /// Expects each (role, name) in the tree, showing and, when given, with `state`.
    void expectControls(const std::vector<Node>& nodes,
                        std::initializer_list<std::tuple<const char*, const char*, const char*>> wanted) {
        for (const auto& [role, name, state] : wanted) {
            const Node* node = find(nodes, role, name);
            EXPECT_TRUE(node) << role << " \"" << name << "\" in\n" << listing(nodes);
            if (node && state) {
                EXPECT_TRUE(node->has(state)) << role << " \"" << name << "\" " << state;
            }
        }
    }
};

TEST_F(PanelAccessibilityTest, EveryLayoutNamesItsControlsAndStatusChangesAreAnnounced) {
    launch(true);  // with the hot keys: the indicator names the stop key
    ASSERT_TRUE(runUntil([&] { return view().welcome()->isVisible(); }));
    std::vector<Node> nodes = tree();
    ASSERT_FALSE(nodes.empty()) << "the application is not on the AT-SPI bus";
    expectControls(nodes, {{"push button", "Sign in", "focused"}, {"push button", "Close", "focusable"}});

    // The launcher.
    storeToken();
    ASSERT_TRUE(await(model->loadAccount(false)));
    ASSERT_TRUE(runUntil([&] { return controls().startButton()->isVisible(); }));
    nodes = tree();
    expectControls(nodes, {{"push button", "Start sharing", "enabled"},
                           {"check box", "Share audio (system sound and microphone)", "checked"},
                           {"push button", "Sign out", "enabled"},
                           {"push button", "Settings", "focusable"},
                           {"push button", "Compact panel (Ctrl+Alt+B)", "focusable"},
                           {"push button", "Quit Vantorel", "focusable"},
                           {"label", "host@example.org", nullptr}});
    EXPECT_FALSE(find(nodes, "push button", "End session")) << "not before a session";

    // A session, with the helper's arrival said as an alert.
    QProcess alerts;
    alerts.start(QStringLiteral(VANTOREL_PYTHON),
                 {QStringLiteral(VANTOREL_ATSPI_TREE), QStringLiteral("alerts"), QCoreApplication::applicationName()});
    ASSERT_TRUE(runUntil([&] { return alerts.canReadLine() || alerts.state() == QProcess::NotRunning; }, 20s));
    ASSERT_EQ(alerts.readLine().trimmed().toStdString(), "ready") << alerts.readAllStandardError().toStdString();
    startSharing();
    helperJoins();
    QByteArray said;
    ASSERT_TRUE(runUntil(
        [&] {
            said += alerts.readAllStandardOutput();
            return said.contains("Helper joined");
        },
        10s))
        << said.toStdString() << alerts.readAllStandardError().toStdString();
    ASSERT_TRUE(runUntil([&] { return controls().copyButton()->text() == "Copy link"; }));
    nodes = tree();
    expectControls(nodes, {{"push button", "Copy link", "enabled"},
                           {"push button", "End session", "enabled"},
                           {"check box", "Share audio (system sound and microphone)", nullptr},
                           {"text", "Message to your helper", "editable"},
                           {"push button", "Send", nullptr}});
    const Node* send = find(nodes, "push button", "Send");
    ASSERT_TRUE(send);
    EXPECT_FALSE(send->has("enabled")) << "nothing to send yet";
    bool transcript = false;
    for (const Node& node : nodes) transcript = transcript || node.name == "Chat history";
    EXPECT_TRUE(transcript) << listing(nodes);

    // Remote control: the prompt is said and its answers are named; so is the indicator.
    const char* prompt = "The helper asks to control this computer with the mouse and keyboard.";
    const char* indicator = "The helper controls this computer. Ctrl+Alt+X stops it.";
    const auto heard = [&](const char* text) {
        return runUntil(
            [&] {
                said += alerts.readAllStandardOutput();
                return said.contains(text);
            },
            10s);
    };
    session->socket("control")->sendText(R"({"type":"controlRequest"})");
    ASSERT_TRUE(heard(prompt)) << said.toStdString();
    nodes = tree();
    expectControls(
        nodes, {{"push button", "Deny", "enabled"}, {"push button", "Allow", "enabled"}, {"label", prompt, nullptr}});
    QTest::mouseClick(expanded().controlBar()->allowButton(), Qt::LeftButton);
    ASSERT_TRUE(heard(indicator)) << said.toStdString();
    expectControls(tree(), {{"push button", "Stop control", "enabled"}, {"label", indicator, nullptr}});

    // Settings.
    QTest::mouseClick(expanded().settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return view().settingsPopover()->isVisible(); }));
    nodes = tree();
    expectControls(nodes, {{"slider", "Background opacity", "focusable"}});
    bool compactRow = false;
    for (const Node& node : nodes) compactRow = compactRow || node.name.rfind("Compact or expand, ", 0) == 0;
    EXPECT_TRUE(compactRow) << listing(nodes);
    view().settingsPopover()->hide();

    // The compact strip.
    QTest::mouseClick(expanded().compactButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return view().compactStrip()->isVisible(); }));
    nodes = tree();
    expectControls(nodes, {{"push button", "Expand Vantorel", "focusable"}, {"label", "Helper connected", nullptr}});
    bool sharedFor = false;
    for (const Node& node : nodes) sharedFor = sharedFor || node.name.rfind("Sharing the screen for ", 0) == 0;
    EXPECT_TRUE(sharedFor) << listing(nodes);
    expectControls(nodes, {{"label", indicator, nullptr}, {"push button", "Stop control", "enabled"}});
    QTest::mouseClick(view().compactStrip()->stopControlButton(), Qt::LeftButton);
    ASSERT_TRUE(heard("Remote control ended")) << said.toStdString();
    QTest::mouseClick(view().compactStrip()->expandButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return expanded().isVisible(); }));

    // Ending: sharing stopped is said.
    QTest::mouseClick(controls().endButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil(
        [&] {
            said += alerts.readAllStandardOutput();
            return said.contains("Screen sharing stopped");
        },
        10s))
        << said.toStdString() << " said: " << view().announcer()->said().join(", ").toStdString() << "\n" << alerts.readAllStandardError().toStdString();
    alerts.closeWriteChannel();
    ASSERT_TRUE(runUntil([&] { return alerts.state() == QProcess::NotRunning; }, 10s));
    EXPECT_EQ(view().announcer()->said(),
              (QStringList{"Helper joined",
                           QString::fromUtf8(prompt) + " Allow it only for someone you know and contacted yourself.",
                           indicator, "Remote control ended", "Screen sharing stopped"}));
}

}  // namespace
}  // namespace vantorel::test
