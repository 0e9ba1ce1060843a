/*
 * Lays out the signed-out page once in the constructor; after that render() changes only texts,
 * visibility and enabled states, taken from the account state in the model. The page does not
 * watch the model, so render() has to be called again after a change there, and before the first
 * call the message and the sign-in button have no text. Clicks are not handled here: the buttons
 * are reached through the accessors of the class.
 */
#include "app/ui/panel/WelcomeScreen.h"

#include "app/model/AppModel.h"
#include "app/ui/panel/DragArea.h"
#include "app/ui/panel/ModelTexts.h"
#include "app/ui/panel/PanelStyle.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantorel {

WelcomeScreen::WelcomeScreen(QWidget* parent) : QWidget(parent) {
    auto* drag = new DragArea(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(drag);

    auto* column = new QVBoxLayout(drag);
    column->setContentsMargins(24, 8, 24, 8);
    column->setSpacing(10);
    column->addStretch(1);

    auto* title = new QLabel(QStringLiteral("Vantorel"), drag);
    title->setFont(style::font(style::TextStyle::largeTitle, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);

    message_ = new QLabel(drag);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    column->addWidget(message_);

    signIn_ = new QPushButton(drag);
    signIn_->setFixedSize(220, 44);
    signIn_->setFont(style::font(style::TextStyle::headline));
    signIn_->setDefault(true);
    signIn_->setAutoDefault(true);
    signIn_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; padding: 0px;"
                       " min-height: 44px; max-height: 44px; min-width: 220px; max-width: 220px; }"
                       "QPushButton:disabled { color: rgba(255,255,255,150); }"
                       "QPushButton:focus { border: 2px solid %2; }")
            .arg(style::signInBlue().name(), palette().color(QPalette::WindowText).name()));
    column->addWidget(signIn_, 0, Qt::AlignHCenter);

    hint_ = new QLabel(QCoreApplication::translate("vantorel::WelcomeScreen", "Opens in your browser."), drag);
    hint_->setFont(style::font(style::TextStyle::callout));
    hint_->setAlignment(Qt::AlignCenter);
    style::makeSecondary(hint_);
    column->addWidget(hint_);

    cancel_ = new QPushButton(QCoreApplication::translate("vantorel::WelcomeScreen", "Cancel"), drag);
    cancel_->setAutoDefault(false);
    // Qt fires a button's shortcut only while the button is visible and enabled, so Escape does
    // nothing here unless render() has shown and enabled Cancel.
    cancel_->setShortcut(QKeySequence(Qt::Key_Escape));
    column->addWidget(cancel_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // The window's own close button, at the top left where a title bar would have it.
    close_ = style::iconButton(style::Icon::xmark, QCoreApplication::translate("vantorel::WelcomeScreen", "Close"), this);
    close_->move(8, 8);
    // The button sits outside the layouts and shares its corner with the drag area, which fills
    // the page. It has to be on top to receive the click.
    close_->raise();
}

void WelcomeScreen::render(const AppModel& model) {
    message_->setText(model.accountMessage().empty() ? QCoreApplication::translate("vantorel::WelcomeScreen", "Sign in to start a session.")
                                                     : modelText(model.accountMessage()));
    // A running sign-in wins over a pending retry, so with both true the label is "Open browser
    // again".
    const QString label = model.signingIn()      ? QCoreApplication::translate("vantorel::WelcomeScreen", "Open browser again")
                          : model.retryAccount() ? QCoreApplication::translate("vantorel::WelcomeScreen", "Retry")
                                                 : QCoreApplication::translate("vantorel::WelcomeScreen", "Sign in");
    if (signIn_->text() != label) signIn_->setText(label);
    // Disabled only while the account is being checked and there is no browser address yet.
    // Checking with an address leaves it enabled, so the browser can be opened again.
    signIn_->setEnabled(!(model.checkingAccount() && !model.browserURL()));
    hint_->setVisible(!model.signingIn());
    cancel_->setVisible(model.signingIn());
    // Cancel appears as soon as the sign-in starts but stays grey until the browser address is
    // there.
    cancel_->setEnabled(model.browserURL().has_value());
}

}  // namespace vantorel
