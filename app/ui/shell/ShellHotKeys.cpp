/*
 * Fills the three hot-key hooks of the shell's options with closures that share one holder for the
 * grabber and the key handler. Installing creates both and registers the shortcuts, a change of
 * the welcome screen re-evaluates the compact key, and removal destroys both.
 */
#include "app/ui/shell/ShellHotKeys.h"

#include "app/model/AppModel.h"
#include "app/ui/panel/FloatingPanel.h"

namespace vantorel {

namespace {

// The handler is built on a reference to the grabber. Members are destroyed in reverse order, so
// the handler goes first here too.
struct Installed {
    std::unique_ptr<ui::KeyGrabber> grabber;
    std::unique_ptr<ui::PanelHotKeys> hotKeys;
};

}  // namespace

void bindHotKeys(PanelShell::Options& options, std::function<std::unique_ptr<ui::KeyGrabber>()> makeGrabber,
                 std::function<void(ui::PanelHotKeys*)> hotKeys) {
    auto installed = std::make_shared<Installed>();
    options.installHotKeys = [installed, makeGrabber = std::move(makeGrabber), hotKeys](PanelShell& shell) {
        installed->grabber = makeGrabber();
        ui::PanelHotKeys::Hooks hooks;
        AppModel* model = shell.model().get();
        hooks.toggleCompact = [&shell] { shell.toggleCompact(); };
        hooks.move = [&shell](int dx, int dy) { shell.panel().moveBy(dx, dy); };
        hooks.showsWelcome = [model] { return model->showsWelcome(); };
        hooks.modifiers = [model] { return model->shortcutModifiers(); };
        hooks.setModifiers = [model](std::map<PanelShortcut, std::uint32_t> m) {
            model->setShortcutModifiers(std::move(m));
        };
        hooks.notices = [model] { return model->shortcutNotices(); };
        hooks.setNotices = [model](std::vector<std::string> n) { model->setShortcutNotices(std::move(n)); };
        hooks.togglePointer = [model] { model->toggleHelperPointerHidden(); };
        // Decided once, at launch: if the model is not controllable then, the hook stays empty.
        if (model->controllable()) hooks.stopControl = [model] { model->stopControl(); };
        installed->hotKeys = std::make_unique<ui::PanelHotKeys>(*installed->grabber, std::move(hooks));
        installed->hotKeys->registerShortcuts();
        installed->hotKeys->updateCompactShortcut();
        if (hotKeys) hotKeys(installed->hotKeys.get());
    };
    options.welcomeChanged = [installed] {
        // The shell can report a welcome change before the keys are installed or after they are
        // removed; the holder is empty then.
        if (installed->hotKeys) installed->hotKeys->updateCompactShortcut();
    };
    options.removeHotKeys = [installed, hotKeys] {
        // The handler must go before the grabber it refers to.
        installed->hotKeys.reset();
        installed->grabber.reset();
        if (hotKeys) hotKeys(nullptr);
    };
}

}  // namespace vantorel
