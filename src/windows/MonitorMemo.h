#pragma once
#include <QList>
#include <QPlainTextEdit>
#include <QStringList>

#include "core/link/Router.h"
#include "core/monitor/MonitorLine.h"

class QAction;
class QTimer;

// A receive log: 8-bit lines shown as text, counted so that the router can
// bound it by clearing. Lines that arrive in a burst (a table read brings one
// per key) are laid out together a moment later, not one repaint per line.
// Each line may show its time and the bytes that came for it (its look);
// the lines are kept as they came, so that a change of look shows them all
// anew.
class TMonitorMemo : public QPlainTextEdit, public MonitorSink {
  public:
    explicit TMonitorMemo(QWidget* parent = nullptr);
    int lineCount() const override { return int(lines_.size()); }
    void clear() override;
    void appendLine(const QByteArray& text) override;
    // The whole log, lines still waiting to be shown included.
    QString text();
    // Shows the waiting lines now.
    void flush();

    Monitor::Look look() const { return formatter_.look(); }
    void setLook(Monitor::Look look);
    // Offered in its context menu below the usual ones (copy, select all).
    void setMenuActions(const QList<QAction*>& actions) { menuActions_ = actions; }

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    QList<Monitor::Line> lines_;  // since the last clear, which bounds them
    Monitor::LineFormatter formatter_;
    QStringList pending_;
    QTimer* flushTimer_;
    QList<QAction*> menuActions_;
};
