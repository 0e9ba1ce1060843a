/*
 * Shows one of two prepared parts in a red frame: the request with its two answers, or the notice
 * that control is allowed with a stop button. The constructor builds both parts, and render()
 * picks one from the model's state or hides the whole bar. The buttons are not connected here; the
 * accessors hand them out. Return and Enter are handled by keyPressEvent(), which depends on which
 * part is visible.
 */
#include "app/ui/panel/ControlBar.h"

#include "app/control/StopHotKey.h"
#include "app/model/AppModel.h"
#include "app/ui/panel/ModelTexts.h"
#include "app/ui/panel/PanelStyle.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantorel {

ControlBar::ControlBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("controlBar"));
    // The object name in the selector matters: QLabel derives from QFrame, so a plain QFrame rule
    // would also draw the border around the labels inside.
    setStyleSheet(QStringLiteral("QFrame#controlBar { border: 2px solid #c4281c; border-radius: 6px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(6);

    asked_ = new QWidget(this);
    auto* askedColumn = new QVBoxLayout(asked_);
    askedColumn->setContentsMargins(0, 0, 0, 0);
    askedColumn->setSpacing(6);
    prompt_ = new QLabel(modelText(AppModel::controlPromptText), asked_);
    prompt_->setFont(style::font(style::TextStyle::callout, QFont::DemiBold));
    prompt_->setWordWrap(true);
    askedColumn->addWidget(prompt_);
    advice_ = new QLabel(modelText(AppModel::controlAdviceText), asked_);
    advice_->setFont(style::font(style::TextStyle::callout));
    advice_->setWordWrap(true);
    askedColumn->addWidget(advice_);
    auto* answers = new QHBoxLayout;
    answers->setSpacing(8);
    answers->addStretch(1);
    // Deny first and the default: Return denies, and a hurried click lands on "no" as often as "yes".
    deny_ = new QPushButton(QCoreApplication::translate("vantorel::ControlBar", "Deny"), asked_);
    style::makeProminent(deny_);
    deny_->setDefault(true);
    deny_->setAutoDefault(true);
    answers->addWidget(deny_);
    allow_ = new QPushButton(QCoreApplication::translate("vantorel::ControlBar", "Allow"), asked_);
    style::makeBordered(allow_);
    // An auto-default button clicks itself on Return. Without that, Allow passes the key up to
    // keyPressEvent(), so Return denies even while Allow has the focus.
    allow_->setAutoDefault(false);
    answers->addWidget(allow_);
    askedColumn->addLayout(answers);
    asked_->setAccessibleName(prompt_->text() + QLatin1Char(' ') + advice_->text());
    column->addWidget(asked_);

    allowed_ = new QWidget(this);
    auto* allowedRow = new QHBoxLayout(allowed_);
    allowedRow->setContentsMargins(0, 0, 0, 0);
    allowedRow->setSpacing(8);
    indicator_ = new QLabel(allowed_);
    indicator_->setFont(style::font(style::TextStyle::callout, QFont::DemiBold));
    indicator_->setWordWrap(true);
    allowedRow->addWidget(indicator_, 1);
    stop_ = new QPushButton(QCoreApplication::translate("vantorel::ControlBar", "Stop control"), allowed_);
    style::makeProminent(stop_);
    stop_->setAutoDefault(false);
    allowedRow->addWidget(stop_, 0, Qt::AlignVCenter);
    column->addWidget(allowed_);
    // Stays hidden until render() finds control asked for or allowed.
    hide();
}

// Names the hot key only when the model lists it among its shortcuts, so the user is not told of a
// key that is not held. CompactStrip uses the same text for its badge.
QString ControlBar::indicatorText(const AppModel& model) {
    QString text = modelText(AppModel::controlAllowedText);
    if (model.shortcutModifiers().contains(PanelShortcut::stopControl)) {
        text +=
            QLatin1Char(' ') +
            QCoreApplication::translate("vantorel::ControlBar", "%1 stops it.").arg(modelText(stopControlHotKeyText));
    }
    return text;
}

// Both parts are set before the bar itself is shown, so it appears with the right content. The
// indicator text is built anew on each render while control is allowed, as the hot key may have
// come or gone.
void ControlBar::render(const AppModel& model) {
    const AppModel::RemoteControl control = model.control();
    asked_->setVisible(control == AppModel::RemoteControl::asked);
    allowed_->setVisible(control == AppModel::RemoteControl::allowed);
    if (control == AppModel::RemoteControl::allowed) indicator_->setText(indicatorText(model));
    setVisible(control != AppModel::RemoteControl::off);
}

void ControlBar::keyPressEvent(QKeyEvent* event) {
    // As in a dialog: Return and Enter press the default button unless a button that takes
    // them itself has the focus (Allow does not).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && asked_->isVisible()) {
        // Takes the same path as a mouse click on Deny. Returning without the base class leaves
        // the event accepted, so the key does not travel on to a parent widget. While control is
        // allowed, asked_ is hidden and Return is passed on as usual.
        deny_->click();
        return;
    }
    QFrame::keyPressEvent(event);
}

}  // namespace vantorel
