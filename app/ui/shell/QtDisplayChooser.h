// QtDisplayChooser: the dialog in which the host picks one of several monitors before sharing
// ("Choose a display", one entry per monitor, "Choose" and "Cancel"). It floats above the panel
// like the panel itself. hasWindow() is true while the panel is shown.
//
// Thread affinity: the GUI thread (the capture controller calls it on the main executor).
#pragma once

#include "app/capture/controller/DisplayChooser.h"

#include <QPointer>

#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace vantorel {

class QtDisplayChooser final : public DisplayChooser {
public:
    /// `window`: the panel the dialog belongs to; may be set later.
    explicit QtDisplayChooser(QWidget* window = nullptr);
    ~QtDisplayChooser() override;

    void setWindow(QWidget* window) { window_ = window; }
    bool hasWindow() const override;
    void present(const DisplayChoice& choice, std::function<void(std::optional<std::size_t>)> done) override;
    void dismiss() override;

    /// The dialog while it is shown.
    QDialog* dialog() const;

private:
    QPointer<QWidget> window_;
    QPointer<QDialog> dialog_;
    std::shared_ptr<std::function<void(std::optional<std::size_t>)>> pending_;
};

}  // namespace vantorel
