#pragma once
#include <QPlainTextEdit>
#include <QStringList>

#include "core/link/Router.h"

class QTimer;

// A receive log: 8-bit lines shown as text, counted so that the router can
// bound it by clearing. Lines that arrive in a burst (a table read brings one
// per key) are laid out together a moment later, not one repaint per line.
class TMonitorMemo : public QPlainTextEdit, public MonitorSink {
  public:
    explicit TMonitorMemo(QWidget* parent = nullptr);
    int lineCount() const override { return lines_; }
    void clear() override;
    void appendLine(const QByteArray& text) override;
    // The whole log, lines still waiting to be shown included.
    QString text();
    // Shows the waiting lines now.
    void flush();

  private:
    int lines_ = 0;
    QStringList pending_;
    QTimer* flushTimer_;
};
