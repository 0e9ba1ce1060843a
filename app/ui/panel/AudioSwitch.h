// AudioSwitch: the "Share audio" switch, a checkable control drawn as a track with a knob that
// sits at the trailing end and fills the track with the accent colour while on.
#pragma once

#include <QAbstractButton>

namespace vantorel {

class AudioSwitch : public QAbstractButton {
public:
    explicit AudioSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    /// Draws the switch dimmed (while the session ends).
    void setDimmed(bool dimmed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool dimmed_ = false;
};

}  // namespace vantorel
