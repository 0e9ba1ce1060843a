/*
 * Shows one dialog at a time without blocking and reports the chosen index, or nothing, through a
 * callback. present closes an earlier dialog, builds the new one and returns; the answer comes
 * later from the finished signal. The signal handler and pending_ share one holder for the
 * callback, so dismiss can empty it and close the dialog without an answer being sent.
 */
#include "app/ui/shell/QtDisplayChooser.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace vantorel {

QtDisplayChooser::QtDisplayChooser(QWidget* window) : window_(window) {}

QtDisplayChooser::~QtDisplayChooser() {
    if (dialog_) delete dialog_.data();
}

bool QtDisplayChooser::hasWindow() const { return window_ && window_->isVisible(); }

void QtDisplayChooser::present(const DisplayChoice& choice, std::function<void(std::optional<std::size_t>)> done) {
    dismiss();
    auto* dialog = new QDialog(window_, Qt::Dialog | Qt::WindowStaysOnTopHint);
    dialog->setWindowTitle(QString::fromStdString(choice.messageText));
    // The dialog deletes itself on closing, which is why dialog_ is a QPointer that then turns
    // null.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    auto* message = new QLabel(QString::fromStdString(choice.messageText), dialog);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    column->addWidget(message);
    auto* list = new QListWidget(dialog);
    for (const std::string& item : choice.items) list->addItem(QString::fromStdString(item));
    if (list->count() > 0) list->setCurrentRow(0);
    column->addWidget(list);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* confirm =
        buttons->addButton(QString::fromStdString(choice.confirmTitle), QDialogButtonBox::AcceptRole);
    buttons->addButton(QString::fromStdString(choice.cancelTitle), QDialogButtonBox::RejectRole);
    confirm->setDefault(true);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, dialog, &QDialog::accept);

    // `done` is called once, when the person answers; dismiss() disconnects it first.
    auto answer = std::make_shared<std::function<void(std::optional<std::size_t>)>>(std::move(done));
    pending_ = answer;
    QObject::connect(dialog, &QDialog::finished, dialog, [list, answer](int result) {
        // The function is moved out and the holder emptied before the call, so a callback that
        // itself calls present or dismiss cannot cause a second answer.
        auto callback = std::move(*answer);
        *answer = nullptr;
        if (!callback) return;
        // currentRow is -1 when nothing is selected, so accepting an empty list reports no choice.
        // Accepting the third entry reports index 2.
        if (result == QDialog::Accepted && list->currentRow() >= 0)
            callback(static_cast<std::size_t>(list->currentRow()));
        else
            callback(std::nullopt);
    });
    dialog_ = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void QtDisplayChooser::dismiss() {
    if (!dialog_) return;
    QDialog* dialog = dialog_.data();
    dialog_ = nullptr;
    // Closing a visible dialog rejects it and emits finished. With the shared function already
    // empty, that handler returns without reporting a cancel.
    if (pending_) *pending_ = nullptr;
    pending_.reset();
    dialog->close();
}

}  // namespace vantorel
namespace vantorel {
QDialog* QtDisplayChooser::dialog() const { return dialog_.data(); }
}  // namespace vantorel
