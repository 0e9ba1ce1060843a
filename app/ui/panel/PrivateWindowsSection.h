// PrivateWindowsSection: the panel's part for the host's private windows: the button
// "Keep a window private…", a line saying what is going on (pick the window, Escape cancels;
// why a pick did not work; on a desktop without window picking, that private windows apply on
// X11 only), and one row per private window with its title and a "Remove" button.
// It shows what it is given; PanelView connects it to the model and the window picker.
#pragma once

#include "app/model/PrivateWindow.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vantorel {

class PrivateWindowsSection : public QWidget {
public:
    explicit PrivateWindowsSection(QWidget* parent = nullptr);

    /// What the host sees while nothing else is said.
    enum class Hint { none, picking, cancelled, own, failed, unavailable };
    void setHint(Hint hint);
    Hint hint() const { return hint_; }
    /// Picking is possible on this desktop (else the button is off and the X11 note shows).
    void setAvailable(bool available);
    /// The rows; rebuilt only when the list changed.
    void setWindows(const std::vector<PrivateWindow>& windows);

    std::function<void()> onPick;
    std::function<void(std::uint32_t)> onRemove;

    QPushButton* pickButton() const { return pick_; }
    QLabel* hintLine() const { return hintLine_; }
    QLabel* listCaption() const { return listCaption_; }
    /// The rows as shown: title and remove button.
    const std::vector<std::pair<QLabel*, QPushButton*>>& rows() const { return rows_; }

    static QString hintText(Hint hint);

private:
    QPushButton* pick_;
    QLabel* hintLine_;
    QLabel* listCaption_;  // over the rows, while there are any
    QVBoxLayout* rowsLayout_;
    std::vector<std::pair<QLabel*, QPushButton*>> rows_;
    std::vector<PrivateWindow> shown_;
    Hint hint_ = Hint::none;
    bool available_ = true;
};

}  // namespace vantorel
