// ControlBar: remote control in the expanded panel. While the helper asks it shows the prompt
// (the request, one line of advice, "Deny" and "Allow"; Deny is the default button: Return or
// Enter anywhere in the bar denies, and the bar never takes the keyboard focus itself); while
// control is allowed it shows that plainly, with the hot key that stops it (when it could be
// grabbed) and "Stop control".
// Hidden otherwise. The compact strip has its own indicator (CompactStrip).
#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace vantorel {

class AppModel;

class ControlBar : public QFrame {
    Q_OBJECT

public:
    explicit ControlBar(QWidget* parent = nullptr);
    void render(const AppModel& model);

    QLabel* prompt() const { return prompt_; }
    QLabel* advice() const { return advice_; }
    QPushButton* denyButton() const { return deny_; }
    QPushButton* allowButton() const { return allow_; }
    QLabel* indicator() const { return indicator_; }
    QPushButton* stopButton() const { return stop_; }

    /// The indicator's text: that the helper controls the computer, and the hot key that stops
    /// it when the panel holds that key (AppModel::shortcutModifiers has PanelShortcut::stopControl).
    static QString indicatorText(const AppModel& model);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* asked_;
    QLabel* prompt_;
    QLabel* advice_;
    QPushButton* deny_;
    QPushButton* allow_;
    QWidget* allowed_;
    QLabel* indicator_;
    QPushButton* stop_;
};

}  // namespace vantorel
