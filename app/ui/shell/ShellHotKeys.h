// ShellHotKeys: binds the panel's global hot keys to a PanelShell. The keys are grabbed when
// the shell launches (the movement keys once, the compact key whenever the welcome screen is
// left), move and fold the shell's panel, publish their masks and notices in the model, and are
// released when the application ends.
#pragma once

#include "app/ui/hotkeys/KeyGrabber.h"
#include "app/ui/hotkeys/PanelHotKeys.h"
#include "app/ui/shell/PanelShell.h"

#include <functional>
#include <memory>

namespace vantorel {

/// Sets the hot-key hooks of `options`. `makeGrabber` runs at launch (on the GUI thread, after
/// the Qt application exists); the grabber lives until the hot keys are removed.
/// `hotKeys`, when given, receives the running PanelHotKeys (for tests).
void bindHotKeys(PanelShell::Options& options, std::function<std::unique_ptr<ui::KeyGrabber>()> makeGrabber,
                 std::function<void(ui::PanelHotKeys*)> hotKeys = {});

}  // namespace vantorel
