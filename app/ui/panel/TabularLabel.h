// TabularLabel: a one-line label whose digits each take the same width (the widest digit of
// its font), so a changing number ("0:59" → "0:58", "75 %" → "80 %") does not shift the text
// around it, whatever the font's own digit widths are.
#pragma once

#include <QLabel>

namespace vantorel {

class TabularLabel : public QLabel {
public:
    explicit TabularLabel(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    /// The width `text` takes with tabular digits in `font`.
    static int tabularWidth(const QFont& font, const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vantorel
