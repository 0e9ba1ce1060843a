// Announcer: says a status change to assistive technology (a screen reader) without moving the
// keyboard focus: an alert that is shown anew, with its text as its name, for every
// announcement ("Helper joined", "Screen sharing stopped", the countdown's warning). It draws
// nothing; the panel shows the same change in its own way.
#pragma once

#include <QLabel>

namespace vantorel {

class Announcer : public QLabel {
    Q_OBJECT

public:
    explicit Announcer(QWidget* parent);
    void announce(const QString& text);
    /// Every announcement so far, oldest first (for tests).
    const QStringList& said() const { return said_; }

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    QStringList said_;
};

}  // namespace vantorel
