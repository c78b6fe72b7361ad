// A group box drawn as the platform draws one. Qt's styles put the title
// above the frame and start the frame a whole text line below the top of the
// box, so controls that a template places just below the top edge sit on
// the frame line. Here the frame's top line runs through the middle of the
// title, which interrupts it near the left corner: the template's rectangle
// is the frame, less half a text line at the top.
#pragma once

#include <QGroupBox>
#include <QRect>

namespace vorn::app {

class GroupFrame final : public QGroupBox {
public:
    GroupFrame(const QString& title, QWidget* parent);

    // In the box's own coordinates: the frame's outer edge (its lines lie on
    // this rectangle's border) and the patch of the title.
    QRect FrameRect() const;
    QRect TitleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vorn::app
