#pragma once
// Repaints a widget at most every few milliseconds while a loop changes it
// line by line: a transfer moves the selection or fills a row per key, and a
// repaint per key would cost far more than the key's round trip. The
// operator still sees the progress move.
//
// What is costly even without painting (moving the selection, filling
// cells: each change goes through the model, the selection and the
// accessibility layers) can be handed over as `beforePaint`, which brings
// the widget up to date right before each repaint; once the loop is done,
// the owner brings it up to date itself where it must.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

class ThrottledUpdates {
  public:
    explicit ThrottledUpdates(QWidget* widget, std::function<void()> beforePaint = {},
                              int intervalMs = 100)
        : widget_(widget), beforePaint_(std::move(beforePaint)) {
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
        if (beforePaint_) beforePaint_();
        widget_->setUpdatesEnabled(true);
        widget_->repaint();
        widget_->setUpdatesEnabled(false);
    }
    QPointer<QWidget> widget_;
    std::function<void()> beforePaint_;
    QTimer timer_;
};
