#include "app/group_frame.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>
#include <QRegion>
#include <QStyle>

namespace vorn::app {

namespace {

// Blank space kept on either side of the title where it interrupts the line.
constexpr int kTitlePadding = 2;

} // namespace

GroupFrame::GroupFrame(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

QRect GroupFrame::FrameRect() const {
    return rect().adjusted(0, fontMetrics().height() / 2, 0, 0);
}

QRect GroupFrame::TitleRect() const {
    if (title().isEmpty()) {
        return QRect();
    }
    const QFontMetrics metrics = fontMetrics();
    const int left = metrics.height() / 2; // as far from the corner as the line is from the top
    const int width = metrics.horizontalAdvance(title()) + 2 * kTitlePadding;
    return QRect(left, 0, std::min(width, this->width() - 2 * left), metrics.height());
}

void GroupFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect title = TitleRect();
    painter.setClipRegion(QRegion(rect()).subtracted(QRegion(title)));
    // A thin line in the colour of the style's lighter shadows.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Mid));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(FrameRect().adjusted(0, 0, -1, -1));
    painter.setClipping(false);
    if (!title.isNull()) {
        style()->drawItemText(&painter, title.adjusted(kTitlePadding, 0, -kTitlePadding, 0),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(), isEnabled(),
                              this->title(), QPalette::WindowText);
    }
}

} // namespace vorn::app
