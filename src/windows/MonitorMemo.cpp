/*
 * Turns received lines into a read-only text view. Each line is formatted on arrival and its text
 * waits in pending_ until the timer or text() flushes it, while the line itself goes to lines_,
 * from which setLook builds the view again.
 */
#include "windows/MonitorMemo.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <memory>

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
    pending_.clear();
    flushTimer_->stop();
    QPlainTextEdit::clear();
    lines_.clear();
    formatter_.restart();
}

void TMonitorMemo::appendLine(const QByteArray& text) {
    Monitor::Line line = Monitor::LineToShow(text);
    pending_ << WidgetText::text(formatter_.format(line));
    lines_ << std::move(line);
    // A running timer is not restarted, so a steady stream still shows about every 40 ms instead
    // of being put off.
    if (!flushTimer_->isActive()) flushTimer_->start();
}

void TMonitorMemo::flush() {
    flushTimer_->stop();
    // Appending an empty string would add a blank line.
    if (pending_.isEmpty()) return;
    appendPlainText(pending_.join(QLatin1Char('\n')));
    pending_.clear();
}

QString TMonitorMemo::text() {
    flush();
    return toPlainText();
}

void TMonitorMemo::setLook(Monitor::Look look) {
    if (look == formatter_.look()) return;
    formatter_.setLook(look);
    formatter_.restart();
    // The waiting lines are in lines_ too; left here, they would show twice, first in the old
    // look.
    pending_.clear();
    flushTimer_->stop();
    // The base class's clear, since our own would also empty lines_.
    QPlainTextEdit::clear();
    if (lines_.isEmpty()) return;
    QStringList shown;
    shown.reserve(lines_.size());
    for (const Monitor::Line& line : lines_) shown << WidgetText::text(formatter_.format(line));
    appendPlainText(shown.join(QLatin1Char('\n')));
}

void TMonitorMemo::contextMenuEvent(QContextMenuEvent* event) {
    // The caller owns this menu; addActions leaves the added actions' ownership alone, so they
    // outlive it.
    const std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    if (!menuActions_.isEmpty()) {
        menu->addSeparator();
        menu->addActions(menuActions_);
    }
    menu->exec(event->globalPos());
}
