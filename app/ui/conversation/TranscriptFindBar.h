// TranscriptFindBar: the transcript's find bar. Ctrl+F (the platform's Find key) opens it under
// the transcript; typing selects the first match at or after the selection's start, Return
// the next one and Shift+Return the previous one (both wrap around), Escape closes it and gives
// the keyboard focus back to the transcript. Matching ignores case. GUI thread only.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QTextBrowser;

namespace vantorel {

class TranscriptFindBar : public QWidget {
public:
    TranscriptFindBar(QTextBrowser& transcript, QWidget* parent);

    /// Shows the bar with the keyboard focus in its field, the last search selected.
    void open();
    void close();
    /// Selects the next (or previous) match; false when the text does not occur.
    bool findNext(bool backward = false);

    QLineEdit* field() const { return field_; }
    /// "No matches" while the text does not occur, empty otherwise.
    QLabel* status() const { return status_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void searchFromSelectionStart();
    bool find(bool backward, bool wrap);

    QTextBrowser& transcript_;
    QLineEdit* field_;
    QLabel* status_;
};

}  // namespace vantorel
