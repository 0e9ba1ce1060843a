// WelcomeScreen: what the panel shows while nobody is signed in: the title, the account
// message or "Sign in to start a session.", the sign-in button (it reopens the browser while a
// sign-in waits, and retries a failed account load), the hint or the sign-in's Cancel button,
// and the window's close button.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace vantorel {

class AppModel;

class WelcomeScreen : public QWidget {
public:
    explicit WelcomeScreen(QWidget* parent = nullptr);
    void render(const AppModel& model);

    QToolButton* closeButton() const { return close_; }
    QLabel* message() const { return message_; }
    QPushButton* signInButton() const { return signIn_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* hint() const { return hint_; }

private:
    QToolButton* close_;
    QLabel* message_;
    QPushButton* signIn_;
    QPushButton* cancel_;
    QLabel* hint_;
};

}  // namespace vantorel
