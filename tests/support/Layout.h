#pragma once
// A window's layout as the operator sees it, whatever sizes it is built
// with: each visible control whole inside the widget that holds it (not cut
// off, not out of sight), no two controls on top of each other, and every
// text there in full.
//
// Controls are the named widgets; plain widgets, frames and group boxes
// hold further controls and are looked into. Anything else (a grid, a list)
// is one control, its insides its own affair.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <functional>

namespace layout {

inline bool holdsControls(const QWidget* w) {
    const QByteArray kind = w->metaObject()->className();
    return kind == "QWidget" || kind == "QFrame" || kind == "QGroupBox";
}

// The visible named widgets directly inside `parent`.
inline QList<QWidget*> controlsIn(const QWidget* parent) {
    QList<QWidget*> out;
    for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isHidden() && !w->isWindow() && !w->objectName().isEmpty()) out << w;
    return out;
}

// Runs `each` on every control below `top` (a group box too, not a plain
// widget or frame that only holds others), with the part of `top` in which
// it can be seen: what every widget around it leaves, in `top`'s
// coordinates.
inline void forEachControl(const QWidget* top,
                           const std::function<void(QWidget*, const QRect& seen)>& each,
                           QRect seen = {}, const QWidget* holder = nullptr) {
    if (!holder) {
        holder = top;
        seen = top->rect();
    }
    for (QWidget* w : controlsIn(holder)) {
        const QByteArray kind = w->metaObject()->className();
        if (kind != "QWidget" && kind != "QFrame") each(w, seen);
        if (holdsControls(w))
            forEachControl(top, each, seen & QRect(w->mapTo(top, QPoint(0, 0)), w->size()), w);
    }
}

// What `w` shows, in its holder's coordinates: a label its text (the rest
// of it is bare background another control may lie on), anything else the
// whole of it.
inline QRect shownPart(const QWidget* w) {
    const auto* label = qobject_cast<const QLabel*>(w);
    if (!label || label->text().isEmpty() || label->textFormat() == Qt::RichText)
        return w->geometry();
    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    const QRect text =
        QFontMetrics(w->font()).boundingRect(label->contentsRect(), flags, label->text());
    return text.translated(w->pos()) & w->geometry();
}

inline QString name(const QWidget* w) {
    return w->objectName();
}

// Why the text of `w` does not show in full, or nothing where it does.
inline QString clipped(const QWidget* w) {
    const QFontMetrics fm(w->font());
    const auto tooWide = [&](const QString& text, int room) {
        const int need = fm.horizontalAdvance(text);
        return need > room ? QStringLiteral("%1: \"%2\" needs %3 px, has %4")
                                 .arg(name(w), text, QString::number(need), QString::number(room))
                           : QString();
    };
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->text().isEmpty()) return {};
        const QRect room = label->contentsRect();
        // Wrapped: the lines as the label breaks them; else each line's
        // advance, the lines one below the other.
        QSize need(0, 0);
        if (label->wordWrap()) {
            need = fm.boundingRect(room, int(label->alignment()) | Qt::TextWordWrap, label->text())
                       .size();
        } else {
            const QStringList lines = label->text().split('\n');
            for (const QString& line : lines)
                need.setWidth(std::max(need.width(), fm.horizontalAdvance(line)));
            need.setHeight(int(lines.size()) * fm.height());
        }
        if (need.width() <= room.width() && need.height() <= room.height()) return {};
        return QStringLiteral("%1: \"%2\" needs %3x%4 px, has %5x%6")
            .arg(name(w), label->text(), QString::number(need.width()),
                 QString::number(need.height()), QString::number(room.width()),
                 QString::number(room.height()));
    }
    if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
        // The indicator, the gap and the caption.
        const auto* box = static_cast<const QAbstractButton*>(w);
        const QStyle* s = box->style();
        const bool check = qobject_cast<const QCheckBox*>(w);
        const int indicator =
            s->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth,
                           nullptr, box) +
            s->pixelMetric(
                check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing,
                nullptr, box);
        return tooWide(box->text(), box->width() - indicator);
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        return tooWide(button->text(), button->width());
    if (auto* group = qobject_cast<const QGroupBox*>(w))
        return tooWide(group->title(), group->width());
    if (auto* edit = qobject_cast<const QLineEdit*>(w)) return tooWide(edit->text(), edit->width());
    if (auto* combo = qobject_cast<const QComboBox*>(w))
        return tooWide(combo->currentText(), combo->width());
    return {};
}

}  // namespace layout

// Every visible control below `top` whose text does not show in full.
inline QStringList ClippedTexts(const QWidget* top) {
    QStringList out;
    layout::forEachControl(top, [&](QWidget* w, const QRect&) {
        if (const QString why = layout::clipped(w); !why.isEmpty()) out << why;
    });
    return out;
}

// Every visible control below `top` that shows only in part: the widgets
// around it cut it off.
inline QStringList CutOff(const QWidget* top) {
    QStringList out;
    layout::forEachControl(top, [&](QWidget* w, const QRect& seen) {
        const QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
        if (!seen.contains(r) && seen.intersects(r)) out << layout::name(w);
    });
    return out;
}

// Every control below `top` that is not hidden and still cannot be seen:
// wholly outside what the widgets around it show.
inline QStringList OutOfSight(const QWidget* top) {
    QStringList out;
    layout::forEachControl(top, [&](QWidget* w, const QRect& seen) {
        if (!seen.intersects(QRect(w->mapTo(top, QPoint(0, 0)), w->size()))) out << layout::name(w);
    });
    return out;
}

// Every pair of visible controls below `top`, side by side in one widget,
// that lie on top of each other where they show something (a label's bare
// background may lie under another control).
inline QStringList Overlaps(const QWidget* top) {
    QStringList out;
    const std::function<void(const QWidget*)> in = [&](const QWidget* holder) {
        const QList<QWidget*> controls = layout::controlsIn(holder);
        for (qsizetype i = 0; i < controls.size(); ++i) {
            for (qsizetype j = i + 1; j < controls.size(); ++j)
                if (layout::shownPart(controls[i]).intersects(layout::shownPart(controls[j])))
                    out << layout::name(controls[i]) + " / " + layout::name(controls[j]);
            if (layout::holdsControls(controls[i])) in(controls[i]);
        }
    };
    in(top);
    return out;
}
