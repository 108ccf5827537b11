#pragma once
// Repaints a widget at most every few milliseconds while a loop changes it
// line by line: a transfer moves the selection or fills a row per key, and a
// repaint per key would cost far more than the key's round trip. The
// operator still sees the progress move.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class ThrottledUpdates {
  public:
    explicit ThrottledUpdates(QWidget* widget, int intervalMs = 100) : widget_(widget) {
        widget_->setUpdatesEnabled(false);
        QObject::connect(&timer_, &QTimer::timeout, widget, [this] { paintNow(); });
        timer_.start(intervalMs);
    }
    ~ThrottledUpdates() {
        timer_.stop();
        if (widget_) widget_->setUpdatesEnabled(true);
    }
    ThrottledUpdates(const ThrottledUpdates&) = delete;
    ThrottledUpdates& operator=(const ThrottledUpdates&) = delete;

  private:
    void paintNow() {
        if (!widget_) return;
        widget_->setUpdatesEnabled(true);
        widget_->repaint();
        widget_->setUpdatesEnabled(false);
    }
    QPointer<QWidget> widget_;
    QTimer timer_;
};
