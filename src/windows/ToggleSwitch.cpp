/*
 * Draws a checkable button as a sliding switch with a caption beside it. The constructor ties the
 * button's text to the checked state, and sizeHint reserves room for either caption. paintEvent
 * reads the checked, focus and enabled states afresh each time, so the drawing keeps no state of
 * its own.
 */
#include "windows/ToggleSwitch.h"

#include <QPainter>

namespace {
constexpr int kTrackWidth = 36;
constexpr int kTrackHeight = 18;
constexpr int kGap = 6;
}  // namespace

TToggleSwitch::TToggleSwitch(const QString& onCaption, const QString& offCaption, QWidget* parent)
    : QAbstractButton(parent), on_(onCaption), off_(offCaption) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The accessible text follows the state, as the caption does.
    connect(this, &QAbstractButton::toggled, this, [this] { setText(stateCaption()); });
    // toggled() fires only on a change, so the starting text has to be set here.
    setText(stateCaption());
}

QSize TToggleSwitch::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    // Measures both captions, so a toggle needs no new width.
    const int caption = std::max(fm.horizontalAdvance(on_), fm.horizontalAdvance(off_));
    return {kTrackWidth + kGap + caption + 2, std::max(kTrackHeight, fm.height()) + 4};
}

void TToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRectF track(1, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
    p.setPen(QPen(pal.color(QPalette::Mid), 1));
    p.setBrush(isChecked() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Button));
    p.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
    const qreal knob = kTrackHeight - 4;
    // With the knob 14 wide, its left edge is 37 - 14 - 2 = 21 when on and 1 + 2 = 3 when off.
    const qreal knobLeft = isChecked() ? track.right() - knob - 2 : track.left() + 2;
    p.setBrush(pal.color(QPalette::Base));
    p.drawEllipse(QRectF(knobLeft, track.top() + 2, knob, knob));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(pal.color(QPalette::Highlight), 1, Qt::DotLine));
        // At the smallest hinted height, 22, the track spans 2 to 20, which leaves room for this
        // outline one pixel outside it.
        p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), kTrackHeight / 2.0, kTrackHeight / 2.0);
    }
    p.setPen(pal.color(isEnabled() ? QPalette::WindowText : QPalette::PlaceholderText));
    p.drawText(QRect(kTrackWidth + kGap, 0, width() - kTrackWidth - kGap, height()),
               Qt::AlignLeft | Qt::AlignVCenter, stateCaption());
}
