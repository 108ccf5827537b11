/*
 * Arriving lines are counted at once but wait in a list until a single-shot timer, or a call to
 * text(), appends them in one go.
 */
#include "windows/MonitorMemo.h"

#include <QScrollBar>
#include <QTimer>

#include "windows/WidgetText.h"

TMonitorMemo::TMonitorMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setUndoRedoEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont f;
    f.setFamilies({QStringLiteral("IPAGothic"), QStringLiteral("IPAexGothic"),
                   QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("Monospace")});
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(13);
    setFont(f);
    flushTimer_ = new QTimer(this);
    flushTimer_->setSingleShot(true);
    flushTimer_->setInterval(40);
    connect(flushTimer_, &QTimer::timeout, this, &TMonitorMemo::flush);
}

void TMonitorMemo::clear() {
    // Waiting lines go too, or the next flush would put them into the emptied log.
    pending_.clear();
    flushTimer_->stop();
    QPlainTextEdit::clear();
    lines_ = 0;
}

void TMonitorMemo::appendLine(const QByteArray& line) {
    pending_ << WidgetText::text(line);
    ++lines_;
    // A running timer is not restarted, so a steady stream cannot postpone the display: lines at
    // 0, 10 and 30 ms appear together at about 40 ms.
    if (!flushTimer_->isActive()) flushTimer_->start();
}

void TMonitorMemo::flush() {
    flushTimer_->stop();
    if (pending_.isEmpty()) return;
    appendPlainText(pending_.join(QLatin1Char('\n')));
    pending_.clear();
}

QString TMonitorMemo::text() {
    flush();
    return toPlainText();
}
