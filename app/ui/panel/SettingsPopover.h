// SettingsPopover: the small window the gear button opens: the panel's background opacity
// (a slider from 50 % to 100 % in steps of 5, stored at once), the global keyboard shortcuts
// as the shell managed to register them, and the build. It closes itself on a click outside.
#pragma once

#include "app/model/PanelShortcut.h"

#include <QFrame>

#include <cstdint>
#include <functional>
#include <map>

class QCheckBox;
class QLabel;
class QSlider;
class QVBoxLayout;

class QLineEdit;

namespace vantorel {

class SettingsPopover : public QFrame {
public:
    /// `opacityChanged` receives every value the slider takes.
    SettingsPopover(QWidget* parent, std::function<void(double)> opacityChanged, std::function<void()> closed);

    void setOpacity(double opacity);
    /// The setting "Show the helper's pointer": shown as `show`; a click calls `changed`.
    void setShowHelperPointer(bool show);
    void onShowHelperPointerChanged(std::function<void(bool)> changed);
    QCheckBox* helperPointerBox() const { return pointerBox_; }
    void setShortcuts(const std::map<PanelShortcut, std::uint32_t>& modifiers);
    /// Shows the popover under `anchor` (a widget of the panel).
    void showBelow(QWidget* anchor);

    QSlider* slider() const { return slider_; }
    QLabel* percentage() const { return percentage_; }
    QLabel* buildLine() const { return build_; }
    QLineEdit* serverField() const { return server_; }
    QLabel* serverNote() const { return serverNote_; }

    /// Shows the session server field with `current`. An edited address goes to `save`, which
    /// answers the text to show under the field (saved, or why not).
    void setServer(const QString& current, std::function<QString(const QString&)> save);
    /// The shortcut rows as shown: label and combination.
    std::vector<std::pair<QLabel*, QLabel*>> rows() const { return rows_; }

    /// "v1.2 (345)" when both are known, else "Development build".
    static QString buildText(const QString& version, const QString& build);

protected:
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(double)> opacityChanged_;
    std::function<void()> closed_;
    QSlider* slider_;
    QLabel* percentage_;
    QCheckBox* pointerBox_;
    std::function<void(bool)> pointerChanged_;
    QVBoxLayout* rowsLayout_;
    std::vector<std::pair<QLabel*, QLabel*>> rows_;
    std::map<PanelShortcut, std::uint32_t> shown_;
    bool shortcutsShown_ = false;
    QLabel* build_;
    QWidget* serverBlock_;
    QLineEdit* server_;
    QLabel* serverNote_;
    QString savedServer_;
    std::function<QString(const QString&)> saveServer_;
    QWidget* anchor_ = nullptr;
};

}  // namespace vantorel
